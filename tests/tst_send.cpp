// obrantis-send as a user runs it: the program itself against listeners on
// loopback that the test starts, its exit status, standard output and
// standard error.

#include "fakelistener.h"
#include "pythonpeer.h"
#include "runprogram.h"
#include "scratchfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(std::function<QByteArray(QJsonObject)>)

// Runs' times: from and to, in milliseconds.
using Spans = QList<QPair<int, int>>;

namespace {

const QString Program = OBRANTIS_SEND;

// A message whose control id (MSH-10) is id.
QByteArray message(const QByteArray& id)
{
    return "MSH|^~\\&|OBRANTIS|T|LIS|T|20261215||ADT^A01|" + id + "|P|2.5\nPID|1||" + id + "\n";
}

// An ADT^A01 of v2.5.1 as the standard would have it, with control ID id
// and birth date (PID-7) birth: invalid with a birth date that is no date.
QByteArray admission(const QByteArray& id, const QByteArray& birth = "19800115")
{
    return "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260102120000||ADT^A01^ADT_A01|" + id
           + "|P|2.5.1\rEVN||20260102120000\rPID|1||12345^^^HOSP^MR||DOE^JANE||" + birth
           + "|F\rPV1|1|I\r";
}

// The same message as a capture holds it: in an MLLP frame, CR after each
// segment.
QByteArray frame(const QByteArray& id)
{
    return "\x0b" + message(id).replace('\n', '\r') + "\x1c\r";
}

} // namespace

class TestSend : public QObject {
    Q_OBJECT
private slots:
    void init();

    void batchToTheHl7Listener();
    void replyCodes_data();
    void replyCodes();
    void troubleEndsTheRun_data();
    void troubleEndsTheRun();
    void aReplySplitOverReadsIsOneReply();
    void rawRepliesEndWhenThePeerIsSilent();
    void keepBytesSendsTheFileAsItIs();
    void showMarks();
    void loadOverFourConnections();
    void interruptPrintsTheSummary_data();
    void interruptPrintsTheSummary();
    void aReportThatCannotBeWrittenFailsTheRun();
    void aReplyThatCannotBeKeptFailsTheRun();
    void helpAndVersion();
    void validationStopsBeforeAnyByte_data();
    void validationStopsBeforeAnyByte();

    void pacingCountsAStallFromTheDueTime();
    void aTimedRunEndsOnTime();
    void uniqueIdsGiveEachMessageItsOwn();
    void anotherControlIdIsAMismatch();
    void repliesComparedAsTheySay_data();
    void repliesComparedAsTheySay();
    void aFolderIsItsFilesInNameOrder();
    void aCaptureSendsItsWholeFramesOnly_data();
    void aCaptureSendsItsWholeFramesOnly();
    void aPlaceholderWithoutTemplateIsSaid_data();
    void aPlaceholderWithoutTemplateIsSaid();
    void aRowAMessageIsASingleRun_data();
    void aRowAMessageIsASingleRun();
    void aFolderOfAnEarlierRun_data();
    void aFolderOfAnEarlierRun();
    void linesThatAreNoSegment_data();
    void linesThatAreNoSegment();

    void seqStartNumbersWhatGoesOut_data();
    void seqStartNumbersWhatGoesOut();
    void aMergeAddsUpTheRuns();
    void runsInParallelOrInSequence_data();
    void runsInParallelOrInSequence();
    void reportsThatCannotBeMerged_data();
    void reportsThatCannotBeMerged();
    void aRunIsMergedOnce();
    void aReportReadAsDoublesStillMerges();

private:
    QJsonObject report(const QString& path);
    // The report of a run of n messages against the listener, in the file.
    QString reportOfARun(FakeListener& listener, const QString& file, int n);

    std::unique_ptr<ScratchFolder> folder;
};

void TestSend::init()
{
    folder = std::make_unique<ScratchFolder>();
}

void TestSend::batchToTheHl7Listener()
{
    // Debian's python3-hl7 MLLP server, as in the window's end-to-end test:
    // it prints its port, then each ACK it sent, in hexadecimal.
    PythonPeer peer("hl7_listener.py");
    QVERIFY2(!peer.port.isEmpty(), peer.process.readAllStandardError().constData());

    const QString batch = folder->file("FHS|^~\\&|OBRANTIS\rBHS|^~\\&|OBRANTIS\r" + message("M1")
                                       + message("M2") + message("M3") + "BTS|3\rFTS|1\r");
    const ProgramOutcome outcome = runSend({"--show", "raw", peer.target(), batch});
    QCOMPARE(outcome.status, 0);
    QByteArray acks;
    for (int i = 0; i < 3; ++i) {
        const QByteArray line = peer.line(5000);
        QVERIFY(line.startsWith("ACK "));
        acks += QByteArray::fromHex(line.mid(4));
    }
    // Standard output: exactly the listener's acknowledgements.
    QCOMPARE(outcome.out, acks);
    QVERIFY(acks.contains("MSA|AA|M1\r") && acks.contains("MSA|AA|M3\r"));
    QVERIFY2(outcome.err.contains("message 3: AA in "), outcome.err.constData());
    QVERIFY2(outcome.err.contains("3 messages sent, 3 replies: 3 AA"), outcome.err.constData());
}

void TestSend::replyCodes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::newRow("AA") << QByteArray("AA") << QStringList{} << 0;
    QTest::newRow("CA") << QByteArray("CA") << QStringList{} << 0;
    QTest::newRow("AE") << QByteArray("AE") << QStringList{} << 1;
    QTest::newRow("AR") << QByteArray("AR") << QStringList{} << 1;
    QTest::newRow("CR") << QByteArray("CR") << QStringList{} << 1;
    QTest::newRow("AE where --accept AE")
        << QByteArray("AE") << QStringList{"--accept", "AE"} << 0;
    QTest::newRow("AA where --accept AE: not what the test of a refusal asks")
        << QByteArray("AA") << QStringList{"--accept", "AE"} << 1;
    QTest::newRow("AR where --accept AE: another refusal")
        << QByteArray("AR") << QStringList{"--accept", "AE"} << 1;
    QTest::newRow("AE among several, in either case")
        << QByteArray("AE") << QStringList{"--accept", "aa,ae"} << 0;
    QTest::newRow("CE where the --accept options add up")
        << QByteArray("CE") << QStringList{"--accept", "AE", "--accept", "CE"} << 0;
    QTest::newRow("AE expected and accepted")
        << QByteArray("AE") << QStringList{"--expect", "MSA-1=AE", "--accept", "AE"} << 0;
    QTest::newRow("AE expected, not accepted")
        << QByteArray("AE") << QStringList{"--expect", "MSA-1=AE"} << 1;
}

// A reply's code decides, and --accept says which codes count as success.
void TestSend::replyCodes()
{
    QFETCH(QByteArray, code);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    FakeListener listener(FakeListener::Acks);
    listener.code = code;
    const QString json = folder->path("codes.json");
    const ProgramOutcome outcome =
        runSend(QStringList{"--show", "none", "--report", json} + options
                + QStringList{listener.target(), folder->file(message("X1") + message("X2"))});
    QCOMPARE(outcome.status, status);
    QVERIFY(outcome.out.isEmpty());
    QVERIFY2(outcome.err.contains("message 2: " + code + " in "), outcome.err.constData());
    QVERIFY2(outcome.err.contains("2 messages sent, 2 replies: 2 " + code),
             outcome.err.constData());
    // Both replies have the code: both count as success, or neither.
    const QJsonObject facts = report(json);
    QCOMPARE(facts["not_accepted"].toInt(), status == 0 ? 0 : 2);
    QCOMPARE(facts["options"].toObject()["accept"].isNull(), !options.contains("--accept"));
    // An AA that --accept AE fails says why, beside its code and after the
    // summary; a code that fails without --accept needs no word.
    const bool saidWhy = status != 0 && options.contains("--accept");
    QCOMPARE(outcome.err.contains(", not accepted (--accept AE)\n"), saidWhy);
    QCOMPARE(outcome.err.contains("2 replies not accepted: --accept takes AE\n"), saidWhy);
}

void TestSend::troubleEndsTheRun_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");

    QTest::newRow("refused") << "refused" << QStringList{}
                             << "obrantis-send: cannot connect to %1: Connection refused; 0 of 3 "
                                "messages done";
    QTest::newRow("never answers")
        << "silent" << QStringList{"--timeout", "0.5"}
        << "obrantis-send: message 1: no reply from %1 within 0.5 s; 0 of "
           "3 messages done";
    // What came of the reply is told with its loss.
    QTest::newRow("half a frame, then silence")
        << "half" << QStringList{"--timeout", "0.5"}
        << "obrantis-send: message 1: no reply from %1 within 0.5 s; 20 bytes of a frame came, "
           "without its end; 0 of 3 messages done";
    QTest::newRow("closes mid-run") << "close" << QStringList{}
                                    << "obrantis-send: message 2: connection closed by %1 before "
                                       "the reply; 1 of 3 messages done";
}

void TestSend::troubleEndsTheRun()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    FakeListener listener(FakeListener::Acks);
    QString target = listener.target();
    if (setup == "refused")
        target = "127.0.0.1:" + QString::number(closedPort());
    if (setup == "silent")
        listener.answer = FakeListener::Nothing;
    listener.closeOn = setup == "close" ? 2 : 0;
    listener.cutAfter = setup == "half" ? 20 : 0;

    const ProgramOutcome outcome = runSend(
        options + QStringList{target, folder->file(message("A") + message("B") + message("C"))});
    QCOMPARE(outcome.status, 2);
    QVERIFY2(outcome.err.contains(said.arg(target).toUtf8()), outcome.err.constData());
    // The summary of what was done comes all the same.
    QVERIFY2(outcome.err.contains(" sent, "), outcome.err.constData());
}

void TestSend::aReplySplitOverReadsIsOneReply()
{
    FakeListener listener(FakeListener::Acks);
    listener.pieces = 4;
    const ProgramOutcome outcome =
        runSend({"--show", "raw", listener.target(), folder->file(message("S1") + message("S2"))});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, FakeListener::ack("AA", "S1") + FakeListener::ack("AA", "S2"));
    QVERIFY(!outcome.err.contains("outside a frame"));
}

void TestSend::rawRepliesEndWhenThePeerIsSilent()
{
    FakeListener listener(FakeListener::Acks);
    listener.raw = true;
    // The reply comes in two writes 50 ms apart: one reply within the idle
    // time, and each message goes out without a frame.
    const ProgramOutcome outcome =
        runSend({"--raw", "--idle", "1000", "--show", "raw", listener.target(),
                 folder->file(message("R1") + message("R2"))});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, FakeListener::ack("AA", "R1") + FakeListener::ack("AA", "R2"));
    QCOMPARE(listener.messageCount(), 2);
    QCOMPARE(listener.received(), QByteArray(message("R1") + message("R2")).replace('\n', '\r'));
    // The round trip ends with the reply's last byte, not with the silence
    // after it that told its end.
    const QRegularExpressionMatch trip =
        QRegularExpression("message 1: AA in ([0-9.]+) (ms|s)\n").match(QString::fromUtf8(outcome.err));
    QVERIFY2(trip.hasMatch(), outcome.err.constData());
    QVERIFY2(trip.captured(2) == "ms" && trip.captured(1).toDouble() < 1000, outcome.err.constData());
}

void TestSend::keepBytesSendsTheFileAsItIs()
{
    FakeListener listener(FakeListener::Acks);
    listener.raw = true;
    const QByteArray bytes = "MSH|^~\\&|K\r\nweird\n\n\xC9\x00tail";
    const ProgramOutcome outcome = runSend(
        {"--raw", "--keep-bytes", "--show", "none", listener.target(), folder->file(bytes)});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(listener.received(), bytes);
}

void TestSend::showMarks()
{
    FakeListener listener(FakeListener::Acks);
    // A name, looked up in the system's hosts file: the listener is on
    // 127.0.0.1, whatever order the name's addresses come in.
    const QString byName = "localhost:" + listener.target().section(':', 1);
    // From standard input, the default output: as the reply box shows it.
    const ProgramOutcome outcome = runSend({byName}, message("K1"));
    QCOMPARE(outcome.status, 0);
    QCOMPARE(QString::fromUtf8(outcome.out),
             QString::fromUtf8("MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|AK1|P|2.5␍\n"
                               "MSA|AA|K1␍\n\n"));
}

void TestSend::loadOverFourConnections()
{
    FakeListener listener(FakeListener::Acks);
    const ProgramOutcome outcome =
        runSend({"-q", "--show", "none", "--repeat", "75", "--connections", "4", listener.target(),
                 folder->file(message("L1") + message("L2") + message("L3") + message("L4"))});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(listener.connectionCount(), 4);
    QCOMPARE(listener.messageCount(), 300);
    QVERIFY2(outcome.err.contains("300 messages sent, 300 replies: 300 AA"),
             outcome.err.constData());
    QVERIFY2(outcome.err.contains("round trip: median "), outcome.err.constData());
    // Quiet: no status line per message.
    QVERIFY(!outcome.err.contains("message 1:"));
}

void TestSend::interruptPrintsTheSummary_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130 << QByteArray("obrantis-send: interrupted; ");
    // As timeout(1), CI runners and container stops end a run.
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143
                             << QByteArray("obrantis-send: terminated (SIGTERM); ");
}

void TestSend::interruptPrintsTheSummary()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    FakeListener listener;
    QProcess process;
    const QString reportFile = folder->path("interrupted.json");
    process.start(Program,
                  {"--report", reportFile, listener.target(), folder->file(message("I1"))});
    QVERIFY(process.waitForStarted(5000));
    QTRY_COMPARE(listener.messageCount(), 1);
    QVERIFY(process.processId() > 0);
    ::kill(pid_t(process.processId()), signal);
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(said + "0 of 1 message done"), err.constData());
    QVERIFY2(err.contains("1 message sent, 0 replies"), err.constData());
    // The report tells what was done before the interruption.
    const QJsonObject facts = report(reportFile);
    QCOMPARE(facts["interrupted"].toBool(), true);
    QCOMPARE(facts["exit_status"].toInt(), status);
    QCOMPARE(facts["messages_sent"].toInt(), 1);
    QCOMPARE(facts["replies"].toInt(), 0);
    // It carries what a merge needs, as a whole run's does, and a merge of
    // it fails, saying why.
    QCOMPARE(facts["format_version"].toInt(), 2);
    QCOMPARE(facts["histograms"].toObject()["from_sending"].toObject()["count"].toInt(), 0);
    QVERIFY(facts["histograms"].toObject()["from_due"].toObject()["buckets"].isArray());
    const QJsonObject span = facts["runs"].toArray().at(0).toObject();
    QVERIFY(span["first_sent"].isString() && span["last_done"].isString());
    const ProgramOutcome merged = runSend({"--merge", reportFile});
    QCOMPARE(merged.status, 2);
    QVERIFY2(merged.err.startsWith("obrantis-send: " + reportFile.toUtf8()
                                   + ": its run was interrupted\n1 run\n1 message sent, 0 replies"),
             merged.err.constData());
}

// A report that cannot be written is a failed run: before the run, when
// its file cannot be made (nothing is sent then), and after it, when it
// cannot be given its name. A report written is whole under its name, with
// nothing beside it.
void TestSend::aReportThatCannotBeWrittenFailsTheRun()
{
    FakeListener listener(FakeListener::Acks);
    const QString messages = folder->file(message("R1"));
    ProgramOutcome outcome =
        runSend({"--report", "/nonexistent/folder/r.json", listener.target(), messages});
    QCOMPARE(outcome.status, 2);
    QVERIFY2(outcome.err.startsWith("obrantis-send: cannot write the report to "
                                    "/nonexistent/folder/r.json: No such file or directory\n"),
             outcome.err.constData());
    QCOMPARE(listener.messageCount(), 0);

    // A folder where the file should go: made and written, but not named.
    const QString taken = folder->path("taken");
    QVERIFY(QDir().mkpath(taken));
    outcome = runSend({"--report", taken, listener.target(), messages});
    QCOMPARE(outcome.status, 2);
    QCOMPARE(listener.messageCount(), 1);
    QVERIFY2(outcome.err.contains("cannot write the report to " + taken.toUtf8() + ": "),
             outcome.err.constData());
    QVERIFY(!QFile::exists(folder->path(".taken.part")));

    const QString written = folder->path("r.json");
    outcome = runSend({"--report", written, listener.target(), messages});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(report(written)["replies"].toInt(), 1);
    QVERIFY(!QFile::exists(folder->path(".r.json.part")));
}

// The replies are kept by a thread of their own, and the run waits for
// none of them; a reply that cannot be kept still fails the run, said with
// its message's number. Here the folder goes away while the first reply is
// on its way.
void TestSend::aReplyThatCannotBeKeptFailsTheRun()
{
    FakeListener listener(FakeListener::Acks);
    listener.stallOn = 1;
    listener.stallMs = 500;
    const QString kept = folder->path("kept");
    QTimer::singleShot(200, [kept] { QDir(kept).removeRecursively(); });
    const ProgramOutcome outcome =
        runSend({"--save-replies", kept, listener.target(), folder->file(message("K1"))});
    QCOMPARE(outcome.status, 2);
    // The cause, not the file system's words for it (not permitted, or not
    // there); the sender makes no folder again.
    QVERIFY2(outcome.err.contains("obrantis-send: message 1: cannot keep the reply: the folder "
                                  + kept.toUtf8() + " was removed; 1 of 1 message done\n"),
             outcome.err.constData());
    QVERIFY(!QFileInfo::exists(kept));
}

void TestSend::validationStopsBeforeAnyByte_data()
{
    QTest::addColumn<QStringList>("options"); // DATA stands for the CSV file
    QTest::addColumn<QByteArray>("messages"); // of one file, FILE in what is said
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("said");
    QTest::addColumn<int>("sent"); // messages the listener got

    const QByteArray valid = admission("V1");
    const QByteArray invalid = admission("B1", "1980-01-15");
    const QByteArray birth = "obrantis-send: FILE:2: PID-7: error 102: ";
    QTest::newRow("an invalid message stops the run")
        << QStringList{"--validate"} << valid + invalid << QByteArray() << 2
        << QByteArrayList{birth, "obrantis-send: FILE:2 is invalid: nothing sent"} << 0;
    QTest::newRow("two are counted")
        << QStringList{"--validate"} << invalid + invalid << QByteArray() << 2
        << QByteArrayList{"FILE:1: PID-7: error 102: ", birth,
                          "obrantis-send: 2 messages are invalid: nothing sent"}
        << 0;
    QTest::newRow("warn says the findings and sends")
        << QStringList{"--validate=warn"} << valid + invalid << QByteArray() << 0
        << QByteArrayList{birth, "2 messages sent, 2 replies: 2 AA"} << 2;
    QTest::newRow("valid messages go")
        << QStringList{"--validate"} << valid + valid << QByteArray() << 0
        << QByteArrayList{"2 messages sent, 2 replies: 2 AA"} << 2;
    QTest::newRow("a profile's finding")
        << QStringList{"--validate", "--profile", "PROFILE"} << valid << QByteArray() << 2
        << QByteArrayList{"FILE:1: PID-8: error 103: F is not one of M (profile "} << 0;
    QTest::newRow("a bad profile stops the start")
        << QStringList{"--validate", "--profile", "BAD"} << valid << QByteArray() << 2
        << QByteArrayList{"bad.txt:1:7: expected a check"} << 0;
    QTest::newRow("off unless asked: an invalid message goes")
        << QStringList() << valid + invalid << QByteArray() << 0
        << QByteArrayList{"2 messages sent"} << 2;
    // The template's own text is no date; the value that fills it is one,
    // or is not.
    const QByteArray pattern = admission("T${seq}", "${data:born}");
    QTest::newRow("a template checked as it is filled: valid")
        << QStringList{"--validate", "--template", "--data", "DATA"} << pattern
        << QByteArray("born\n19800115\n") << 0 << QByteArrayList{"1 message sent"} << 1;
    QTest::newRow("a template checked as it is filled: invalid")
        << QStringList{"--validate", "--template", "--data", "DATA"} << pattern
        << QByteArray("born\n1980-01-15\n") << 2
        << QByteArrayList{"FILE:1: PID-7: error 102: ", "FILE:1 is invalid: nothing sent"} << 0;
}

// Each message is checked once, as it is prepared: an invalid one stops
// the run before a connection is made, unless --validate=warn.
void TestSend::validationStopsBeforeAnyByte()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, messages);
    QFETCH(QByteArray, csv);
    QFETCH(int, status);
    QFETCH(QByteArrayList, said);
    QFETCH(int, sent);
    FakeListener listener(FakeListener::Acks);
    if (!csv.isEmpty())
        options.replaceInStrings("DATA", folder->file("data.csv", csv));
    options.replaceInStrings("PROFILE", folder->file("site.txt", "PID-8 one-of M\n"));
    options.replaceInStrings("BAD", folder->file("bad.txt", "PID-8 sometimes\n"));
    const QString file = folder->file(messages);
    const ProgramOutcome outcome =
        runSend(QStringList{"--show", "none"} + options + QStringList{listener.target(), file});
    QCOMPARE(outcome.status, status);
    for (QByteArray& line : said)
        QVERIFY2(outcome.err.contains(line.replace("FILE", file.toUtf8())),
                 outcome.err.constData());
    if (status == 0 && !options.contains("--validate=warn"))
        QVERIFY2(!outcome.err.contains(": error 1"), outcome.err.constData());
    QCOMPARE(listener.messageCount(), sent);
    if (sent == 0)
        QCOMPARE(listener.connectionCount(), 0);
}

void TestSend::helpAndVersion()
{
    const ProgramOutcome version = runSend({"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QByteArray("obrantis-send 1.0.0.0\n"));
    const ProgramOutcome help = runSend({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: obrantis-send [options] HOST:PORT [FILE...]\n"));
    QVERIFY(help.out.contains("  130  interrupted"));
    const ProgramOutcome wrong = runSend({"--repeat", "x", "h:1"});
    QCOMPARE(wrong.status, 2);
    QVERIFY(wrong.out.isEmpty());
    QCOMPARE(wrong.err, QByteArray("obrantis-send: --repeat takes a whole number from 1 up, not "
                                   "'x'\nTry 'obrantis-send --help' for more.\n"));
}

QJsonObject TestSend::report(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("%s: %s", qPrintable(path), qPrintable(error.errorString()));
    return document.object();
}

void TestSend::pacingCountsAStallFromTheDueTime()
{
    // 50 messages a second; the 10th reply waits a second, during which
    // about 50 more fall due and go out only when it comes.
    FakeListener listener(FakeListener::Acks);
    listener.stallOn = 10;
    listener.stallMs = 1000;
    const QString reportFile = folder->path("paced.json");
    const ProgramOutcome outcome =
        runSend({"--show", "none", "--rate", "50", "--repeat", "60", "--report", reportFile,
                 listener.target(), folder->file(message("P1"))});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(listener.messageCount(), 60);
    const QJsonObject facts = report(reportFile);
    QCOMPARE(facts["messages_sent"].toInt(), 60);
    QCOMPARE(facts["replies"].toInt(), 60);
    QCOMPARE(facts["replies_by_code"].toObject()["AA"].toInt(), 60);
    QCOMPARE(facts["mismatches"].toInt(), 0);
    QCOMPARE(facts["options"].toObject()["rate"].toDouble(), 50.0);
    QCOMPARE(facts["rate"].toObject()["asked"].toDouble(), 50.0);
    QCOMPARE(facts["connections"].toArray().at(0).toObject()["messages"].toInt(), 60);
    const QJsonObject fromDue = facts["latency_ms"].toObject()["from_due"].toObject();
    const QJsonObject fromSending = facts["latency_ms"].toObject()["from_sending"].toObject();
    // The messages held up behind the stall waited from their due time...
    QVERIFY2(fromDue["p90"].toDouble() >= 500, qPrintable(QJsonDocument(facts).toJson()));
    QVERIFY(fromDue["max"].toDouble() >= 1000);
    // ...while, once sent, all but the stalled one were answered at once.
    QVERIFY2(fromSending["p90"].toDouble() < 200, qPrintable(QJsonDocument(facts).toJson()));
    QVERIFY(fromSending["max"].toDouble() >= 1000);
    QVERIFY2(outcome.err.contains("latency from due time: median "), outcome.err.constData());
    QVERIFY2(outcome.err.contains("latency from sending: median "), outcome.err.constData());
}

void TestSend::aTimedRunEndsOnTime()
{
    FakeListener listener(FakeListener::Acks);
    const QString reportFile = folder->path("timed.json");
    const ProgramOutcome outcome =
        runSend({"--show", "none", "--rate", "40", "--duration", "1", "--connections", "2",
                 "--report", reportFile, listener.target(), folder->file(message("D1"))});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    const QJsonObject facts = report(reportFile);
    const double elapsed = facts["elapsed_seconds"].toDouble();
    QVERIFY2(elapsed >= 1.0 && elapsed < 3.0, qPrintable(QString::number(elapsed)));
    // About 40 slots fell due in the second; each message sent was
    // answered, none left half sent.
    const int sent = facts["messages_sent"].toInt();
    QVERIFY2(sent >= 30 && sent <= 41, qPrintable(QString::number(sent)));
    QCOMPARE(facts["replies"].toInt(), sent);
    QCOMPARE(listener.messageCount(), sent);
    QCOMPARE(listener.connectionCount(), 2);
    // A load run: no status line per message.
    QVERIFY(!outcome.err.contains("message 1:"));
}

void TestSend::uniqueIdsGiveEachMessageItsOwn()
{
    FakeListener listener(FakeListener::Acks);
    const ProgramOutcome outcome = runSend({"--show", "none", "--unique-ids", "--repeat", "5",
                                            listener.target(), folder->file(message("U1"))});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    const QList<QByteArray> ids = listener.ids();
    QCOMPARE(ids.size(), 5);
    QCOMPARE(QSet<QByteArray>(ids.begin(), ids.end()).size(), 5);
    for (const QByteArray& id : ids) {
        QVERIFY2(id.startsWith("U1-"), id.constData());
        QVERIFY(id.size() <= 20);
    }
    // MSH-7 is the time of sending, not the file's.
    for (const QByteArray& time : listener.times())
        QVERIFY2(time != "20261215" && time.size() >= 14, time.constData());
}

void TestSend::anotherControlIdIsAMismatch()
{
    FakeListener listener(FakeListener::Acks);
    listener.answerId = "ELSEWHERE";
    const QString reportFile = folder->path("mismatch.json");
    const ProgramOutcome outcome = runSend(
        {"--show", "none", "--report", reportFile, listener.target(), folder->file(message("W1"))});
    QCOMPARE(outcome.status, 1);
    QVERIFY2(outcome.err.contains("message 1: the reply acknowledges control ID 'ELSEWHERE', "
                                  "not 'W1' that was sent"),
             outcome.err.constData());
    QVERIFY2(outcome.err.contains("1 reply acknowledges another control ID than the one sent"),
             outcome.err.constData());
    const QJsonObject facts = report(reportFile);
    QCOMPARE(facts["mismatches"].toInt(), 1);
    QCOMPARE(facts["exit_status"].toInt(), 1);
}

void TestSend::repliesComparedAsTheySay_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("differences"); // the lines of message 1's differences
    QTest::addColumn<QByteArray>("counts");
    const QByteArray header = "MSH#$%*@#LIS#T#OBRANTIS#T#20261216##ACK$A01#R2#P#2.5\r";
    QTest::newRow("the same text in other separators and escapes")
        << header + "MSA#AA#C1#O|B$MX\r" << 0 << QByteArray()
        << QByteArray(": 1 the same, 0 different, 0 missing, 0 extra\n");
    QTest::newRow("a text that differs")
        << header + "MSA#AA#C1#O|B$MY\r" << 1
        << QByteArray("obrantis-send: message 1: MSA-3.2: \"MX\" -> \"MY\"\n")
        << QByteArray(": 0 the same, 1 different, 0 missing, 0 extra\n");
}

// The kept reply and this run's, in other separators: each is read by its
// own, as obrantis-inspect --diff reads them.
void TestSend::repliesComparedAsTheySay()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, differences);
    QFETCH(QByteArray, counts);
    const QString kept = folder->file(
        "kept/1.hl7",
        "MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|R1|P|2.5\rMSA|AA|C1|O\\F\\B^\\X4D\\X\r");
    FakeListener listener(reply);
    const ProgramOutcome outcome = runSend({"--show", "none", "--compare", QFileInfo(kept).path(),
                                            listener.target(), folder->file(message("C1"))});
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QByteArray said;
    for (const QByteArray& line : outcome.err.split('\n'))
        if (line.startsWith("obrantis-send: message 1: "))
            said += line + '\n';
    QCOMPARE(said, differences);
    QVERIFY2(outcome.err.contains(counts), outcome.err.constData());
}

void TestSend::aFolderIsItsFilesInNameOrder()
{
    FakeListener listener(FakeListener::Acks);
    ScratchFolder captured;
    captured.file("b.hl7", message("F2"));
    captured.file("a.hl7", message("F1"));
    captured.file("c.hl7", message("F3") + message("F4"));
    captured.file("sub/d.hl7", message("F9"));
    // A listener's file on its way, hidden: left out without a word.
    captured.file(".0001-F8.hl7.part", message("F8"));
    ProgramOutcome outcome = runSend({"--show", "none", listener.target(), captured.path()});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(listener.ids(), QList<QByteArray>({"F1", "F2", "F3", "F4"}));

    // A stray text file and one that cannot be read are said and skipped;
    // the rest goes, and the run fails in the end.
    captured.file("notes.txt", "to do: ask about PID-3\n");
    const ProgramOutcome mixed = runSend(
        {"--show", "none", listener.target(), captured.path(), folder->path("missing.hl7")});
    QCOMPARE(mixed.status, 2);
    QCOMPARE(listener.ids().mid(4), QList<QByteArray>({"F1", "F2", "F3", "F4"}));
    QVERIFY2(mixed.err.contains(": no message: no segment begins with MSH (--keep-bytes sends a "
                                "file as it is); skipped\n"),
             mixed.err.constData());
    QVERIFY2(mixed.err.contains("missing.hl7: No such file or directory; skipped\n"),
             mixed.err.constData());
    QVERIFY2(mixed.err.contains("4 messages sent, 4 replies: 4 AA"), mixed.err.constData());
}

void TestSend::aCaptureSendsItsWholeFramesOnly_data()
{
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QList<QByteArray>>("ids");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said"); // after the file's name; empty: nothing said of it

    QTest::newRow("line breaks between frames are nothing to say")
        << frame("F1") + "\r\n\n" + frame("F2") + "\n"
        << QList<QByteArray>{"F1", "F2"} << 0 << QByteArray();
    QTest::newRow("bytes between frames are said and skipped")
        << frame("F1") + "OBX|1|TX|lost result\r" + frame("F2") << QList<QByteArray>{"F1", "F2"}
        << 2
        << QByteArray("20 bytes outside a frame after message 1 skipped: OBX|1|TX|lost result\n");
    QTest::newRow("a last frame with no end is not sent")
        << frame("F1") + "\x0bMSH|^~\\&|A|B|C|D|1||ADT^A01|F2|P|2.5\rPID|1\rOBX|1|TX|cut he"
        << QList<QByteArray>{"F1"} << 2
        << QByteArray("message 2: its frame has no end: the capture is cut off; skipped\n");
    QTest::newRow("a start byte inside a frame cuts the frame before it")
        << "\x0b" + message("F1").replace('\n', '\r') + frame("F2") << QList<QByteArray>{"F2"} << 2
        << QByteArray("message 1: its frame has no end: the capture is cut off; skipped\n");
}

// A capture sends its whole frames as they stand: what lies between frames
// and a frame that the capture cut off are said and left out, and the rest
// of the file and the other files go.
void TestSend::aCaptureSendsItsWholeFramesOnly()
{
    QFETCH(QByteArray, capture);
    QFETCH(QList<QByteArray>, ids);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    FakeListener listener(FakeListener::Acks);
    const QString file = folder->file("capture.hl7", capture);
    const ProgramOutcome outcome =
        runSend({"--show", "none", listener.target(), file, folder->file(message("G1"))});
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(listener.ids(), ids + QList<QByteArray>{"G1"});
    QVERIFY2(!listener.received().contains("lost") && !listener.received().contains("cut he"),
             listener.received().constData());
    if (said.isEmpty())
        QVERIFY2(!outcome.err.contains(file.toUtf8()), outcome.err.constData());
    else
        QVERIFY2(outcome.err.contains("obrantis-send: " + file.toUtf8() + ": " + said),
                 outcome.err.constData());
}

void TestSend::aPlaceholderWithoutTemplateIsSaid_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("said"); // after "m1.hl7 "; empty: no warning
    QTest::newRow("without --template: said once, for the first")
        << QStringList{} << QByteArray("message 2 holds ${now}: without --template it goes as it "
                                       "stands\n");
    QTest::newRow("with --template: filled, nothing said")
        << QStringList{"--template"} << QByteArray();
}

// A message that holds ${ goes as it stands without --template; the first
// such message of the run draws one warning, whatever the others hold.
void TestSend::aPlaceholderWithoutTemplateIsSaid()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, said);
    FakeListener listener(FakeListener::Acks);
    const QByteArray templated = "MSH|^~\\&|A|B|C|D|${now}||ADT^A01|T1|P|2.5\nPID|1||${seq}\n";
    const QString first = folder->file(message("P1") + templated);
    const QString second = folder->file(templated);
    const ProgramOutcome outcome = runSend(QStringList{"--show", "none"} + options
                                           + QStringList{listener.target(), first, second});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(listener.received().contains("|${now}|"), said.size() > 0);
    QCOMPARE(outcome.err.count("warning"), said.isEmpty() ? 0 : 1);
    if (!said.isEmpty())
        QVERIFY2(outcome.err.contains("obrantis-send: warning: " + first.toUtf8() + " " + said),
                 outcome.err.constData());
}

void TestSend::aRowAMessageIsASingleRun_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("lines"); // a status line a message
    QTest::newRow("--data-once alone: a message a row") << QStringList{} << true;
    QTest::newRow("--data-once, quiet") << QStringList{"-q"} << false;
    QTest::newRow("--data-once with -n: a load run") << QStringList{"-n", "5"} << false;
    QTest::newRow("--data-once with -n, verbose") << QStringList{"-n", "5", "-v"} << true;
    QTest::newRow("--data-once over two connections: a load run")
        << QStringList{"-c", "2"} << false;
}

// A run of one message a row (--data-once without -n or --duration) is a
// single run: each message has its status line, which names the code it
// got.
void TestSend::aRowAMessageIsASingleRun()
{
    QFETCH(QStringList, options);
    QFETCH(bool, lines);
    FakeListener listener(FakeListener::Acks);
    listener.code = "AE";
    const QString data = folder->file("rows.csv", "id\n101\n102\n103\n");
    const ProgramOutcome outcome =
        runSend(QStringList{"--show", "none", "--template", "--data", data, "--data-once"} + options
                + QStringList{listener.target(),
                              folder->file("MSH|^~\\&|A|B|C|D|${now}||ADT^A01|${control}|P|2.5\n"
                                           "PID|1||${data:id}\n")});
    QCOMPARE(outcome.status, 1);
    QCOMPARE(listener.messageCount(), 3);
    QVERIFY2(outcome.err.contains("3 messages sent, 3 replies: 3 AE"), outcome.err.constData());
    for (const QByteArray message : {"message 1: AE in ", "message 2: AE in ", "message 3: AE in "})
        QVERIFY2(outcome.err.contains(message) == lines, outcome.err.constData());
}

void TestSend::aFolderOfAnEarlierRun_data()
{
    QTest::addColumn<QStringList>("options"); // DIR stands for the folder
    QTest::addColumn<QStringList>("there");   // what it holds before; a name ending in / a folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("left"); // of those, what it holds after
    QTest::addColumn<QByteArray>("said");  // a line on standard error, DIR the folder
    const QString kept = "20261215T101500.123Z-000000001-K1.hl7";
    const QString alsoKept = "20261215T101500.123Z-000000002.hl7";
    const QString mine = "notes.txt";
    const QByteArray keptBeside = "obrantis-send: warning: --save-sent DIR holds 1 file already: "
                                  "this run's messages are kept beside them\n";
    QTest::newRow("replies into a folder that holds some: refused")
        << QStringList{"--save-replies", "DIR"} << QStringList{kept} << 2 << QStringList{kept}
        << QByteArray("obrantis-send: --save-replies DIR holds 1 file already: --compare pairs "
                      "the k-th file with message k, and an earlier run's would pair with this "
                      "one's; give the run a folder of its own, or --replace to remove the "
                      "replies kept there\n");
    QTest::newRow("replies with --replace: the earlier removed")
        << QStringList{"--save-replies", "DIR", "--replace"} << QStringList{kept, alsoKept} << 0
        << QStringList{} << QByteArray();
    QTest::newRow("replies with --replace, and a file of the user's: refused, nothing removed")
        << QStringList{"--save-replies", "DIR", "--replace"} << QStringList{kept, mine} << 2
        << QStringList{kept, mine}
        << QByteArray("obrantis-send: --save-replies DIR holds 1 file that the sender did not "
                      "name, which --replace leaves (notes.txt): --compare would pair them with "
                      "messages\n");
    QTest::newRow("replies beside what --compare does not read")
        << QStringList{"--save-replies", "DIR"} << QStringList{".hidden", "old/"} << 0
        << QStringList{".hidden", "old/"} << QByteArray();
    QTest::newRow("messages sent beside an earlier run's: said")
        << QStringList{"--save-sent", "DIR"} << QStringList{kept} << 0 << QStringList{kept}
        << keptBeside;
    QTest::newRow("messages sent with --replace: the earlier removed")
        << QStringList{"--save-sent", "DIR", "--replace"} << QStringList{kept, mine} << 0
        << QStringList{mine} << keptBeside;
    QTest::newRow("--replace of the folder --compare reads: refused")
        << QStringList{"--save-replies", "DIR", "--replace", "--compare", "DIR"}
        << QStringList{kept} << 2 << QStringList{kept}
        << QByteArray("obrantis-send: --replace would remove the replies that --compare reads "
                      "in DIR\n");
}

// A folder that keeps a run's replies or messages, and holds an earlier
// run's: refused for the replies, which --compare pairs by their order,
// before anything is sent; --replace removes what the sender kept, and
// nothing else.
void TestSend::aFolderOfAnEarlierRun()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, there);
    QFETCH(int, status);
    QFETCH(QStringList, left);
    QFETCH(QByteArray, said);
    const QString dir = folder->path("kept");
    for (const QString& name : there)
        folder->file("kept/" + name, "MSH|^~\\&|L|T|O|T|20261215||ACK|A1|P|2.5\rMSA|AA|K1\r");
    FakeListener listener(FakeListener::Acks);
    const ProgramOutcome outcome =
        runSend(QStringList{"--show", "none"} + options.replaceInStrings("DIR", dir)
                + QStringList{listener.target(), folder->file(message("K1"))});
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(listener.messageCount(), status == 2 ? 0 : 1);
    if (!said.isEmpty())
        QVERIFY2(outcome.err.contains(said.replace("DIR", dir.toUtf8())), outcome.err.constData());
    else
        QVERIFY2(!outcome.err.contains(dir.toUtf8()), outcome.err.constData());
    // What was there and stays, and this run's file, if it ran.
    QStringList after = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const QStringList made = after.filter(QRegularExpression("^\\d{8}T.*-000000001-K1\\.hl7$"))
                                 .filter(QRegularExpression("^(?!20261215T101500)"));
    QCOMPARE(made.size(), status == 2 ? 0 : 1);
    for (const QString& name : made)
        after.removeOne(name);
    QStringList expected = left.replaceInStrings(QRegularExpression("/$"), "");
    expected.sort();
    after.sort();
    QCOMPARE(after, expected);
}

void TestSend::linesThatAreNoSegment_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("sent"); // what the listener got, its frames' insides
    QTest::addColumn<QByteArray>("said"); // a line of standard error, %1 the file's name

    QTest::newRow("lines before the first MSH are not sent, and fail the run")
        << "# exported 2026-12-16\nsecond line\n" + message("F1") << 2
        << message("F1").replace('\n', '\r')
        << QByteArray("obrantis-send: %1: lines 1 to 2 before the first MSH skipped (2 lines), the "
                      "first: # exported 2026-12-16\n");
    QTest::newRow("a line of a message that is no segment is sent as it stands, and said")
        << message("F1") + "this is a note\n"
        << 0 << message("F1").replace('\n', '\r') + "this is a note\r"
        << QByteArray("obrantis-send: warning: %1: message 1: line 3 is no segment, sent all the "
                      "same: this is a note\n");
}

// What is left out of a file is said and fails the run, as any part left
// out does; what is sent all the same is said, and fails nothing.
void TestSend::linesThatAreNoSegment()
{
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, said);
    FakeListener listener(FakeListener::Acks);
    const QString name = folder->file("notes.hl7", file);
    const ProgramOutcome outcome = runSend({"--show", "none", listener.target(), name});
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(listener.received(), "\x0b" + sent + "\x1c\r");
    QVERIFY2(outcome.err.contains(QString::fromUtf8(said).arg(name).toUtf8()),
             outcome.err.constData());
}


void TestSend::seqStartNumbersWhatGoesOut_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("ids"); // each control ID's end, 1000 to 1002 in base 36
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("a template's ${control} and ${seq}")
        << QStringList{"--template"}
        << QByteArray("MSH|^~\\&|A|T|B|T|${now}||ADT^A01|${control}|P|2.5\rPID|1||P${seq}\r")
        << QByteArray("-RS -RT -RU") << QByteArray("PID|1||P1000\r");
    QTest::newRow("the control IDs of --unique-ids")
        << QStringList{"--unique-ids"} << message("U1") << QByteArray("U1-RS U1-RT U1-RU")
        << QByteArray("PID|1||U1\r");
}

// Runs side by side each number their messages from a start of their own,
// so that their control IDs do not collide.
void TestSend::seqStartNumbersWhatGoesOut()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, ids);
    QFETCH(QByteArray, sent);
    FakeListener listener(FakeListener::Acks);
    const ProgramOutcome outcome =
        runSend(options + QStringList{"-q", "--show", "none", "--seq-start", "1000", "-n", "3",
                                      listener.target(), folder->file(file)});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    const QList<QByteArray> got = listener.ids();
    const QList<QByteArray> ends = ids.split(' ');
    QCOMPARE(got.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(got[i].endsWith(ends[i]), got[i].constData());
    QVERIFY2(listener.received().contains(sent), listener.received().constData());
}

QString TestSend::reportOfARun(FakeListener& listener, const QString& file, int n)
{
    const QString path = folder->path(file);
    const ProgramOutcome outcome =
        runSend({"-q", "--show", "none", "-n", QString::number(n), "--report", path,
                 listener.target(), folder->file(message("G1"))});
    if (!QFile::exists(path))
        qWarning("no report: %s", outcome.err.constData());
    return path;
}

// Three runs added up: their counts summed, the one failure's status the
// merge's; a merge of merges is the merge of all its parts, to the byte;
// and a merge of one run says what the run said of its replies.
void TestSend::aMergeAddsUpTheRuns()
{
    FakeListener listener(FakeListener::Acks);
    const ProgramOutcome first =
        runSend({"-q", "--show", "none", "-n", "20", "--report", folder->path("a.json"),
                 listener.target(), folder->file(message("G1"))});
    QCOMPARE(first.status, 0);
    listener.code = "AE";
    const QString b = reportOfARun(listener, "b.json", 10);
    listener.code = "AA";
    const QString c = reportOfARun(listener, "c.json", 5);
    const QString a = folder->path("a.json");

    const ProgramOutcome one = runSend({"--merge", a});
    QCOMPARE(one.status, 0);
    const QList<QByteArray> runLines = first.err.split('\n'), mergedLines = one.err.split('\n');
    QCOMPARE(mergedLines.size(), runLines.size() + 1);
    QCOMPARE(mergedLines[0], QByteArray("1 run"));
    QCOMPARE(mergedLines[1].split(';')[0], runLines[0].split(';')[0]);
    QCOMPARE(mergedLines[2], runLines[1]); // the round trips: the same histogram

    const QString all = folder->path("all.json"), ab = folder->path("ab.json"),
                  abc = folder->path("abc.json");
    const ProgramOutcome allAtOnce = runSend({"--merge", a, b, c, "--report", all});
    QCOMPARE(allAtOnce.status, 1);
    QVERIFY2(allAtOnce.err.startsWith("3 runs in sequence: their times do not overlap\n"
                                      "35 messages sent, 35 replies: 25 AA, 10 AE; "),
             allAtOnce.err.constData());
    const QJsonObject facts = report(all);
    QCOMPARE(facts["exit_status"].toInt(), 1);
    QCOMPARE(facts["not_accepted"].toInt(), 10);
    QCOMPARE(facts["runs"].toArray().size(), 3);
    QStringList connections;
    for (const QJsonValue connection : facts["connections"].toArray())
        connections
            << QString("%1/%2").arg(connection["run"].toInt()).arg(connection["number"].toInt());
    QCOMPARE(connections, QStringList({"1/1", "2/1", "3/1"}));
    QCOMPARE(facts["histograms"].toObject()["from_sending"].toObject()["count"].toInt(), 35);
    QVERIFY(facts["options"].isNull());

    QCOMPARE(runSend({"--merge", a, b, "--report", ab}).status, 1);
    const ProgramOutcome inTwoSteps = runSend({"--merge", ab, c, "--report", abc});
    QCOMPARE(inTwoSteps.status, 1);
    QCOMPARE(inTwoSteps.err, allAtOnce.err);
    QFile allFile(all), abcFile(abc);
    QVERIFY(allFile.open(QIODevice::ReadOnly) && abcFile.open(QIODevice::ReadOnly));
    QCOMPARE(abcFile.readAll(), allFile.readAll());
}

void TestSend::runsInParallelOrInSequence_data()
{
    // Each run: from its first message to its last done, in milliseconds
    // from a moment; each sent 4 messages at 100 a second asked.
    QTest::addColumn<Spans>("runs");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<double>("seconds"); // the union of their times
    QTest::addColumn<double>("asked");
    using Runs = Spans;
    QTest::newRow("apart") << Runs{{0, 1000}, {2000, 3000}}
                           << QByteArray("2 runs in sequence: their times do not overlap")
                           << 2.0 << 100.0;
    QTest::newRow("overlapping in a chain")
        << Runs{{0, 1000}, {500, 1500}, {1400, 2000}}
        << QByteArray("3 runs in parallel: their times overlap") << 2.0 << 130.0;
    QTest::newRow("one within another") << Runs{{1000, 2000}, {0, 3000}}
                                        << QByteArray("2 runs in parallel: their times overlap")
                                        << 3.0 << 400.0 / 3;
    QTest::newRow("some of each")
        << Runs{{0, 1000}, {500, 1500}, {3000, 4000}}
        << QByteArray("3 runs in parallel and in sequence: 2 spans of time apart") << 2.5 << 120.0;
}

// The rate of runs added up is over the union of their times: parallel
// runs' times counted once, the gaps between sequential ones not at all.
void TestSend::runsInParallelOrInSequence()
{
    QFETCH(Spans, runs);
    QFETCH(QByteArray, said);
    QFETCH(double, seconds);
    QFETCH(double, asked);
    FakeListener listener(FakeListener::Acks);
    const QJsonObject base = report(reportOfARun(listener, "base.json", 4));
    const QDateTime moment = QDateTime::fromString("2026-12-15T13:00:00Z", Qt::ISODate);
    QStringList arguments{"--merge"};
    for (const auto& [from, to] : runs) {
        QJsonObject part = base;
        part["runs"] = QJsonArray{QJsonObject{
            {"first_sent", moment.addMSecs(from).toString(Qt::ISODateWithMs)},
            {"last_done", moment.addMSecs(to).toString(Qt::ISODateWithMs)},
            {"rate_asked", 100}}};
        arguments << folder->file(QString("part%1.json").arg(arguments.size()),
                                  QJsonDocument(part).toJson());
    }
    const QString merged = folder->path("merged.json");
    const ProgramOutcome outcome = runSend(arguments + QStringList{"--report", merged});
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.startsWith(said + "\n"), outcome.err.constData());
    const QJsonObject facts = report(merged);
    QCOMPARE(facts["elapsed_seconds"].toDouble(), seconds);
    QCOMPARE(facts["rate"].toObject()["reached"].toDouble(), 4 * runs.size() / seconds);
    QCOMPARE(facts["rate"].toObject()["asked"].toDouble(), asked);
}

void TestSend::reportsThatCannotBeMerged_data()
{
    using Change = std::function<QByteArray(QJsonObject)>;
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("reason"); // a regular expression
    const auto json = [](const QJsonObject& report) { return QJsonDocument(report).toJson(); };
    QTest::newRow("cut short") << Change([=](QJsonObject r) { return json(r).left(600); })
                               << "not whole JSON \\(cut short\\?\\): [a-z ]+ at byte \\d+";
    QTest::newRow("no JSON") << Change([](QJsonObject) { return QByteArray(); })
                             << "not whole JSON \\(cut short\\?\\): [a-z ]+ at byte 0";
    QTest::newRow("another program's") << Change([=](QJsonObject r) {
        r["program"] = "k6";
        return json(r);
    }) << "a report of k6, not of obrantis-send";
    QTest::newRow("of an obrantis-send before format versions") << Change([=](QJsonObject r) {
        r.remove("format");
        r.remove("format_version");
        return json(r);
    }) << "a report of an obrantis-send before format versions: it holds no histograms to add";
    QTest::newRow("a newer format version") << Change([=](QJsonObject r) {
        r["format_version"] = 3;
        return json(r);
    }) << "format version 3, newer than the 2 this obrantis-send reads";
    QTest::newRow("an older format version") << Change([=](QJsonObject r) {
        r["format_version"] = 1;
        return json(r);
    }) << "format version 1, older than the 2 this obrantis-send reads: its histograms' "
          "layout is written otherwise";
    QTest::newRow("histograms of another layout") << Change([=](QJsonObject r) {
        QJsonObject histograms = r["histograms"].toObject();
        QJsonObject layout = histograms["layout"].toObject();
        layout["sub_buckets"] = 64;
        histograms["layout"] = layout;
        r["histograms"] = histograms;
        return json(r);
    }) << "'histograms.layout' \\{\"bucket_count\":7296,\"lowest\":0,\"sub_buckets\":64,"
          "\"unit\":\"ns\"\\} is not this obrantis-send's \\{.*\"sub_buckets\":128.*\\}: the "
          "buckets do not add up";
    QTest::newRow("a key missing") << Change([=](QJsonObject r) {
        QJsonObject lost = r["lost"].toObject();
        lost.remove("reset");
        r["lost"] = lost;
        return json(r);
    }) << "'lost.reset' is missing";
    QTest::newRow("a count that is none") << Change([=](QJsonObject r) {
        r["replies"] = -3;
        return json(r);
    }) << "'replies' is not a count \\(a whole number from 0 to 2\\^53\\)";
    QTest::newRow("buckets that do not add up to their count") << Change([=](QJsonObject r) {
        QJsonObject histograms = r["histograms"].toObject();
        QJsonObject times = histograms["from_sending"].toObject();
        times["count"] = 5;
        histograms["from_sending"] = times;
        r["histograms"] = histograms;
        return json(r);
    }) << "'histograms.from_sending' has 4 values in its buckets, and a count of 5";
    QTest::newRow("replies by code that are not the replies") << Change([=](QJsonObject r) {
        r["replies_by_code"] = QJsonObject{{"AA", 5}};
        return json(r);
    }) << "'replies_by_code' counts 5 replies, and 'replies' 4";
    QTest::newRow("more replies than messages sent") << Change([=](QJsonObject r) {
        r["messages_sent"] = 1;
        return json(r);
    }) << "'replies' counts 4 replies to the 1 of 'messages_sent'";
    QTest::newRow("a connection of no run") << Change([=](QJsonObject r) {
        QJsonArray connections = r["connections"].toArray();
        QJsonObject connection = connections[0].toObject();
        connection["run"] = 2;
        connections[0] = connection;
        r["connections"] = connections;
        return json(r);
    }) << "'connections.run' is not the number of one of its 'runs' \\(from 1\\)";
    QTest::newRow("the same report again")
        << Change([=](QJsonObject r) { return json(r); })
        << "its run 1 is run 1 of \\S*good\\.json again: it would count twice";
}

// A report that cannot be added is refused in one line, the file and the
// reason, and the merge adds none (exit status 2).
void TestSend::reportsThatCannotBeMerged()
{
    using Change = std::function<QByteArray(QJsonObject)>;
    QFETCH(Change, change);
    QFETCH(QString, reason);
    FakeListener listener(FakeListener::Acks);
    const QString good = reportOfARun(listener, "good.json", 4);
    const QString bad = folder->file("bad.json", change(report(good)));
    const ProgramOutcome outcome =
        runSend({"--merge", good, bad, "--report", folder->path("m.json")});
    QCOMPARE(outcome.status, 2);
    QVERIFY(outcome.out.isEmpty());
    const QRegularExpression line("obrantis-send: " + QRegularExpression::escape(bad) + ": "
                                  + reason + "\n");
    QVERIFY2(line.match(QString::fromUtf8(outcome.err)).hasMatch()
                 && line.match(QString::fromUtf8(outcome.err)).capturedLength()
                        == outcome.err.size(),
             outcome.err.constData());
    QVERIFY(!QFile::exists(folder->path("m.json")));
}

// A merge beside one of its own parts holds that part's run twice: it is
// refused, whichever comes first, and so is one report given twice.
void TestSend::aRunIsMergedOnce()
{
    FakeListener listener(FakeListener::Acks);
    const QString a = reportOfARun(listener, "a.json", 3);
    const QString b = reportOfARun(listener, "b.json", 2);
    const QString ab = folder->path("ab.json");
    QCOMPARE(runSend({"--merge", a, b, "--report", ab}).status, 0);
    const QList<QPair<QStringList, QByteArray>> merges = {
        {{ab, b}, b.toUtf8() + ": its run 1 is run 2 of " + ab.toUtf8()},
        {{b, ab}, ab.toUtf8() + ": its run 2 is run 1 of " + b.toUtf8()},
        {{a, a}, a.toUtf8() + ": its run 1 is run 1 of " + a.toUtf8()},
    };
    for (const auto& [files, said] : merges) {
        const ProgramOutcome outcome = runSend(QStringList{"--merge"} + files);
        QCOMPARE(outcome.status, 2);
        QCOMPARE(outcome.err, "obrantis-send: " + said + " again: it would count twice\n");
    }
}

// Every number of the layout and of the counts is exact in a double, so
// that a report passed through a tool that reads numbers so (jq 1.6) is
// the same report to a merge.
void TestSend::aReportReadAsDoublesStillMerges()
{
    const std::function<QJsonValue(const QJsonValue&)> asDoubles = [&](const QJsonValue& value) {
        if (value.isDouble())
            return QJsonValue(value.toDouble());
        QJsonValue changed = value;
        if (value.isObject()) {
            QJsonObject object = value.toObject();
            for (auto each = object.begin(); each != object.end(); ++each)
                *each = asDoubles(*each);
            changed = object;
        } else if (value.isArray()) {
            QJsonArray array = value.toArray();
            for (auto each = array.begin(); each != array.end(); ++each)
                *each = asDoubles(*each);
            changed = array;
        }
        return changed;
    };
    FakeListener listener(FakeListener::Acks);
    const QString part = reportOfARun(listener, "part.json", 4);
    const QString readAsDoubles = folder->file(
        "doubles.json", QJsonDocument(asDoubles(report(part)).toObject()).toJson());
    const ProgramOutcome once = runSend({"--merge", part});
    const ProgramOutcome outcome = runSend({"--merge", readAsDoubles});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(outcome.err, once.err);
}

QTEST_GUILESS_MAIN(TestSend)
#include "tst_send.moc"
