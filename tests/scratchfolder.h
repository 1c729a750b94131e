#pragma once

// A folder of the test's own, gone with it, and the files it writes there.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class ScratchFolder {
public:
    ScratchFolder()
    {
        if (!folder.isValid())
            qFatal("cannot make a temporary folder: %s", qPrintable(folder.errorString()));
    }

    QString path() const { return folder.path(); }
    // Where name stands in the folder, whether it is there or not.
    QString path(const QString& name) const { return folder.filePath(name); }

    // A file of its own with content: m1.hl7, m2.hl7 and so on. Its path.
    QString file(const QByteArray& content)
    {
        return file(QString("m%1.hl7").arg(++files), content);
    }

    // The file name (below folders it makes when needed) with content; a
    // name ending in / is a folder alone. Its path.
    QString file(const QString& name, const QByteArray& content)
    {
        const QString made = path(name);
        if (!QDir().mkpath(QFileInfo(made).path()))
            qFatal("cannot make the folder of %s", qPrintable(made));
        if (name.endsWith('/'))
            return made;
        QFile f(made);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(made));
        return made;
    }

private:
    QTemporaryDir folder;
    int files = 0;
};
