// How obrantis-listen keeps a message: its file whole under its final name
// or nothing at all, in both ways of naming (an unnamed file linked when
// whole; a hidden file renamed, where the file system cannot make unnamed
// ones), never replacing a file that is there, readable by its owner alone;
// and what becomes of the messages when the folder is moved or removed.

#include "scratchfolder.h"
#include "store.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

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

// What happens to a folder while the store holds it.
enum class Change { Removed, RemovedAndMadeByHand, Moved, FileInItsPlace, LinkInItsPlace };

// The change made to a folder the store holds at given (moved to moved, a
// link to elsewhere); false when the test could not make it.
bool change(Change what, const QString& given, const QString& moved, const QString& elsewhere)
{
    QString path = given;
    while (path.endsWith('/'))
        path.chop(1);
    switch (what) {
    case Change::Moved:
        return QDir().rename(path, moved);
    case Change::Removed:
        return QDir(path).removeRecursively();
    case Change::RemovedAndMadeByHand:
        return QDir(path).removeRecursively() && QDir().mkdir(path);
    case Change::FileInItsPlace: {
        QFile file(path);
        return QDir(path).removeRecursively() && file.open(QIODevice::WriteOnly);
    }
    case Change::LinkInItsPlace:
        return QDir(path).removeRecursively() && QFile::link(elsewhere, path);
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Change)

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
    void aRemovedFolderIsMadeAgain_data();
    void aRemovedFolderIsMadeAgain();
    void aRemovedFolderNotToBeMadeAgain_data();
    void aRemovedFolderNotToBeMadeAgain();
    void earlierFilesAreOnlyItsOwn_data();
    void earlierFilesAreOnlyItsOwn();

private:
    void naming_data();
    // Each row of rows, once in each way of naming.
    void namingTimes(const QList<std::pair<const char*, Change>>& rows);
};

void TestStore::naming_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("unnamed file, linked") << false;
    QTest::newRow("hidden file, renamed") << true;
}

void TestStore::namingTimes(const QList<std::pair<const char*, Change>>& rows)
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<Change>("what");
    for (const auto& [name, what] : rows) {
        QTest::addRow("%s, unnamed file", name) << false << what;
        QTest::addRow("%s, hidden file", name) << true << what;
    }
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
    // The cause, not the system's words for it (which differ by the step
    // that meets it: some file systems make an unnamed file in a removed
    // folder, and refuse only its name); and, unless asked, no new folder.
    QCOMPARE(QString::fromStdString(problem), "the folder " + path + " was removed");
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QString::fromStdString(store.takeNotice()), QString());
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

void TestStore::aRemovedFolderIsMadeAgain_data()
{
    namingTimes({{"removed", Change::Removed},
                 {"removed and made again by hand", Change::RemovedAndMadeByHand},
                 {"moved", Change::Moved}});
}

// A store told to make a removed folder again keeps the next message in a
// folder at the same path, said once; a folder moved is still the one held.
void TestStore::aRemovedFolderIsMadeAgain()
{
    QFETCH(bool, hidden);
    QFETCH(Change, what);
    ScratchFolder parent;
    const QString path = parent.path("kept");
    const QString moved = parent.path("moved");
    MessageStore store;
    QVERIFY(openStore(store, path, hidden));
    store.remakeRemovedFolder();
    std::string problem;
    QVERIFY2(store.save("one", 1, "C1", problem), problem.c_str());
    QVERIFY(change(what, path, moved, {}));

    QVERIFY2(store.save("two", 2, "C2", problem), problem.c_str());
    const std::string notice = store.takeNotice();
    QVERIFY2(store.save("three", 3, "C3", problem), problem.c_str());
    QCOMPARE(QString::fromStdString(store.takeNotice()), QString()); // once
    const QString name1 = QString::fromStdString(store.nameFor(1, "C1"));
    const QString name2 = QString::fromStdString(store.nameFor(2, "C2"));
    const QString name3 = QString::fromStdString(store.nameFor(3, "C3"));
    if (what == Change::Moved) {
        QCOMPARE(QString::fromStdString(notice), QString());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(entriesOf(moved), QStringList({name1, name2, name3}));
        return;
    }
    QCOMPARE(QString::fromStdString(notice),
             "the folder " + path
                 + " was removed: from message 2 on, the messages are kept in a new folder "
                 + path);
    QCOMPARE(entriesOf(path), QStringList({name2, name3}));
    QCOMPARE(contentOf(path + "/" + name2), QByteArray("two"));
    QCOMPARE(modeOf(path + "/" + name2), 0600);
    // Made as the first one was, its owner's alone.
    if (what == Change::Removed)
        QCOMPARE(modeOf(path), 0700);
}

void TestStore::aRemovedFolderNotToBeMadeAgain_data()
{
    namingTimes({{"a file in its place", Change::FileInItsPlace},
                 {"a symbolic link in its place", Change::LinkInItsPlace}});
}

// What stands where the removed folder was is not written into, nor gone
// through: the message is not kept, and says why.
void TestStore::aRemovedFolderNotToBeMadeAgain()
{
    QFETCH(bool, hidden);
    QFETCH(Change, what);
    ScratchFolder parent;
    ScratchFolder elsewhere;
    // With "/" at the end too, which would follow a link to its folder.
    for (const QString& given : {parent.path("kept"), parent.path("kept2") + "/"}) {
        MessageStore store;
        QVERIFY(openStore(store, given, hidden));
        store.remakeRemovedFolder();
        std::string problem;
        QVERIFY2(store.save("one", 1, "C1", problem), problem.c_str());
        QVERIFY(change(what, given, {}, elsewhere.path()));

        for (int n = 2; n <= 3; ++n) {
            QVERIFY2(!store.save("two", n, "C2", problem), qPrintable(given));
            const QString said = QString::fromStdString(problem);
            QVERIFY2(said.startsWith("the folder " + given
                                     + " was removed, and cannot be made again: cannot "),
                     qPrintable(said));
        }
        QCOMPARE(QString::fromStdString(store.takeNotice()), QString());
        QCOMPARE(entriesOf(elsewhere.path()), QStringList());
    }
}

void TestStore::earlierFilesAreOnlyItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, link or folder
    QTest::addColumn<bool>("ours");
    const QString stamp = "20261216T113701.052Z-";
    QTest::newRow("a message with its control ID") << stamp + "000000002-C2.hl7"
                                                   << "file" << true;
    QTest::newRow("a message without one") << stamp + "000000002.hl7"
                                           << "file" << true;
    QTest::newRow("a name kept unique") << stamp + "000000002-C2-2.hl7"
                                        << "file" << true;
    QTest::newRow("a number past nine digits") << stamp + "1000000002-X.hl7"
                                               << "file" << true;
    QTest::newRow("a file of its own") << "notes.txt"
                                       << "file" << false;
    QTest::newRow("a reply named by hand") << "reply1.hl7"
                                           << "file" << false;
    QTest::newRow("eight digits") << stamp + "00000002-C2.hl7"
                                  << "file" << false;
    QTest::newRow("a character no name holds") << stamp + "000000002-C 2.hl7"
                                               << "file" << false;
    QTest::newRow("a dash and nothing") << stamp + "000000002-.hl7"
                                        << "file" << false;
    QTest::newRow("another ending") << stamp + "000000002-C2.hl7.bak"
                                    << "file" << false;
    QTest::newRow("a symbolic link so named") << stamp + "000000002-C2.hl7"
                                              << "link" << false;
    QTest::newRow("a folder so named") << stamp + "000000002-C2.hl7"
                                       << "folder" << false;
}

// The files an earlier run kept are those its own names name, and nothing
// else: a file of the user's, a link or a folder stays where it is.
void TestStore::earlierFilesAreOnlyItsOwn()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, ours);
    ScratchFolder folder;
    ScratchFolder elsewhere;
    const QString target = elsewhere.file("target.hl7", "theirs");
    const QString path = folder.path(name);
    if (kind == "link")
        QVERIFY(QFile::link(target, path));
    else
        folder.file(kind == "folder" ? name + "/" : name, "kept");
    // A file the store keeps now is its own too.
    MessageStore store;
    QVERIFY(openStore(store, folder.path(), false));
    std::string problem;
    QVERIFY2(store.save("this run's", 1, "C1", problem), problem.c_str());
    const std::string mine = store.nameFor(1, "C1");
    QVERIFY(MessageStore::isStoredName(mine));

    std::vector<std::string> earlier;
    QVERIFY2(store.earlierFiles(earlier, problem), problem.c_str());
    std::sort(earlier.begin(), earlier.end());
    std::vector<std::string> expected{mine};
    if (ours)
        expected.push_back(name.toStdString());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(earlier, expected);
    QVERIFY2(store.remove(earlier, problem), problem.c_str());
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !ours);
    QCOMPARE(contentOf(target), QByteArray("theirs"));
    QVERIFY(!QFileInfo::exists(folder.path(QString::fromStdString(mine))));
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
