// How obrantis-listen keeps a message: its file whole under its final name
// or nothing at all, in both ways of naming (an unnamed file linked when
// whole; a hidden file renamed, where the file system cannot make unnamed
// ones), never replacing a file that is there, readable by its owner alone.

#include "scratchfolder.h"
#include "store.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTest>

#include <string>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Every entry of the folder, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Opens store on folder, in the way of naming asked for.
bool openStore(MessageStore& store, const QString& folder, bool hidden)
{
    std::string problem;
    if (!store.open(folder.toStdString(), false, problem))
        return false;
    if (hidden)
        store.useHiddenNames();
    return true;
}

// The permission bits of a file or folder (0600), -1 when it is not there.
int modeOf(const QString& path)
{
    const sys::Result mode = sys::fileMode(path.toStdString());
    return mode.done() ? int(mode.value) : -1;
}

} // namespace

class TestStore : public QObject {
    Q_OBJECT
private slots:
    void keepsWholeFilesInOrder_data();
    void keepsWholeFilesInOrder();
    void neverReplacesAFile_data();
    void neverReplacesAFile();
    void aFolderGoneLeavesNothing_data();
    void aFolderGoneLeavesNothing();
    void aMissingFolderIsMadeForItsOwnerAlone();
    void filesAreTheOwnersAloneInAnOpenFolder_data();
    void filesAreTheOwnersAloneInAnOpenFolder();

private:
    void naming_data();
};

void TestStore::naming_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("unnamed file, linked") << false;
    QTest::newRow("hidden file, renamed") << true;
}

void TestStore::keepsWholeFilesInOrder_data()
{
    naming_data();
}

void TestStore::keepsWholeFilesInOrder()
{
    QFETCH(bool, hidden);
    ScratchFolder folder;
    MessageStore store;
    QVERIFY(openStore(store, folder.path(), hidden));
    std::string problem;

    const std::string messages[] = {"MSH|^~\\&|A\rPID|1\r", std::string(300000, 'x'),
                                    std::string("MSH|\0|B\r", 9)};
    const std::string ids[] = {"9", "ID/../../x", ""};
    for (int n = 0; n < 3; ++n)
        QVERIFY2(store.save(messages[n], n + 1, ids[n], problem), problem.c_str());

    // Three files, nothing else (no hidden part left), named in order of
    // arrival, each the message's bytes exactly.
    const QStringList names = entriesOf(folder.path());
    QCOMPARE(names.size(), 3);
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(names[n], QString::fromStdString(store.nameFor(n + 1, ids[n])));
        QCOMPARE(contentOf(folder.path(names[n])),
                 QByteArray(messages[n].data(), qsizetype(messages[n].size())));
    }
    QVERIFY2(names[1].endsWith("-000000002-ID_.._.._x.hl7"), qPrintable(names[1]));
}

void TestStore::neverReplacesAFile_data()
{
    naming_data();
}

void TestStore::neverReplacesAFile()
{
    QFETCH(bool, hidden);
    ScratchFolder folder;
    MessageStore store;
    QVERIFY(openStore(store, folder.path(), hidden));
    std::string problem;

    // Another run begun in the same millisecond kept its message 1 already.
    const QString taken = QString::fromStdString(store.nameFor(1, "C1"));
    folder.file(taken, "theirs");

    QVERIFY2(store.save("ours", 1, "C1", problem), problem.c_str());
    QCOMPARE(contentOf(folder.path(taken)), QByteArray("theirs"));
    const QString ours = taken.chopped(4) + "-2.hl7";
    // (The suffixed name sorts first: '-' comes before '.'.)
    QCOMPARE(entriesOf(folder.path()), QStringList({ours, taken}));
    QCOMPARE(contentOf(folder.path(ours)), QByteArray("ours"));
}

void TestStore::aFolderGoneLeavesNothing_data()
{
    naming_data();
}

void TestStore::aFolderGoneLeavesNothing()
{
    QFETCH(bool, hidden);
    ScratchFolder parent;
    const QString path = parent.path("kept");
    QVERIFY(QDir().mkdir(path));
    MessageStore store;
    QVERIFY(openStore(store, path, hidden));
    std::string problem;
    QVERIFY(QDir().rmdir(path));

    QVERIFY(!store.save("MSH|^~\\&|A\r", 1, "C1", problem));
    // The system's reason, at whichever step the file system gives it (some
    // make an unnamed file in a removed folder, and refuse only its name).
    const bool said = problem.rfind("cannot create a file in the folder: ", 0) == 0
                      || problem.rfind("cannot save the message: ", 0) == 0;
    QVERIFY2(said && problem.size() > 30, problem.c_str());
    QVERIFY(!QFileInfo::exists(path));
}

void TestStore::aMissingFolderIsMadeForItsOwnerAlone()
{
    ScratchFolder base;
    const QString folder = base.path("kept/today");
    MessageStore store;
    QVERIFY(openStore(store, folder, false));
    std::string problem;
    QVERIFY2(store.save("MSH|^~\\&|A\r", 1, "C1", problem), problem.c_str());
    QCOMPARE(entriesOf(folder).size(), 1);
    for (const QString& made : {base.path("kept"), folder})
        QCOMPARE(QFileInfo(made).permissions()
                     & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    // A file where a folder should be is said, not replaced.
    base.file("file", {});
    MessageStore blocked;
    QVERIFY(!blocked.open(base.path("file/kept").toStdString(), false, problem));
    QVERIFY2(problem.find("Not a directory") != std::string::npos, problem.c_str());
}

void TestStore::filesAreTheOwnersAloneInAnOpenFolder_data()
{
    naming_data();
}

// A folder that was there already keeps its mode; the files in it are
// their owner's alone all the same.
void TestStore::filesAreTheOwnersAloneInAnOpenFolder()
{
    QFETCH(bool, hidden);
    ScratchFolder folder;
    QVERIFY(QFile::setPermissions(
        folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(modeOf(folder.path()), 0755);
    MessageStore store;
    QVERIFY(openStore(store, folder.path(), hidden));
    std::string problem;
    QVERIFY2(store.save("MSH|^~\\&|A\r", 1, "C1", problem), problem.c_str());
    const QStringList names = entriesOf(folder.path());
    QCOMPARE(names.size(), 1);
    QCOMPARE(modeOf(folder.path(names[0])), 0600);
    QCOMPARE(modeOf(folder.path()), 0755);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
