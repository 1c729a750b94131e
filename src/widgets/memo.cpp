#include "memo.h"

#include "errors.h"

#include <QFile>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace {

// The local files among the dropped data; none when any address is not a
// local file, which then goes in as the text Qt makes of it.
QList<QUrl> localFiles(const QMimeData* source, bool wanted)
{
    if (!wanted || !source->hasUrls())
        return {};
    const QList<QUrl> urls = source->urls();
    for (const QUrl& url : urls)
        if (!url.isLocalFile())
            return {};
    return urls;
}

} // namespace

bool Memo::canInsertFromMimeData(const QMimeData* source) const
{
    return !localFiles(source, takesDroppedFiles).isEmpty()
           || QPlainTextEdit::canInsertFromMimeData(source);
}

void Memo::insertFromMimeData(const QMimeData* source)
{
    const QList<QUrl> files = localFiles(source, takesDroppedFiles);
    if (files.isEmpty())
        return QPlainTextEdit::insertFromMimeData(source);
    // A drop is an event of the box's own: what goes wrong is shown in the
    // error box and nothing is inserted.
    guard([&] {
        QByteArray bytes;
        for (const QUrl& url : files) {
            QFile file(url.toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                throw Exception("Cannot open " + file.fileName().toStdString() + ": "
                                + file.errorString().toStdString());
            bytes += file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw Exception("Cannot read " + file.fileName().toStdString() + ": "
                                + file.errorString().toStdString());
        }
        QMimeData pasted;
        pasted.setText(QString::fromLatin1(bytes));
        QPlainTextEdit::insertFromMimeData(&pasted);
    });
}

void addLine(QPlainTextEdit* box, const QString& entry)
{
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    // The last block is empty exactly when the text is empty or ends with a
    // line break.
    if (box->document()->lastBlock().length() <= 1)
        cursor.insertText(entry + QChar('\n'));
    else
        cursor.insertText(QChar('\n') + entry);
    box->setTextCursor(cursor);
}
