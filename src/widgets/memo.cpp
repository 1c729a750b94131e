#include "memo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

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
