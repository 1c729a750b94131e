// obrantis-listen as a user runs it, against senders: Debian's mllp_send
// (python3-hl7), obrantis-send, and raw sockets of the test's own for what
// no sender would do on purpose; and a condition read alike by the
// listener's rules, obrantis-inspect and obrantis-send. Everything on
// loopback, on ports the system picks.

#include "listenprocess.h"
#include "pythonpeer.h"
#include "runprogram.h"
#include "scratchfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Listen = OBRANTIS_LISTEN;

QByteArray message(const QByteArray& id, const QByteArray& extra = {})
{
    return "MSH|^~\\&|OBRANTIS|T|LIS|T|20261215||ADT^A01|" + id + "|P|2.5" + extra + "\rPID|1||"
           + id + "\r";
}

// The permission bits of a file or folder (0600), -1 when it is not there.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                     : -1;
}

// An ADT^A01 of v2.5.1 as the standard would have it, with control ID id;
// with a bad birth date (PID-7), or a bad time of the event (EVN-2) too,
// it is invalid. extra: MSH's fields past MSH-12.
QByteArray admission(const QByteArray& id, const QByteArray& birth = "19800115",
                     const QByteArray& recorded = "20260102120000", const QByteArray& extra = {})
{
    return "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260102120000||ADT^A01^ADT_A01|" + id + "|P|2.5.1" + extra
           + "\rEVN||" + recorded + "\rPID|1||12345^^^HOSP^MR||DOE^JANE||" + birth
           + "|F\rPV1|1|I\r";
}

// The MSA segments of raw replies, in order.
QList<QByteArray> msas(const QByteArray& replies)
{
    QList<QByteArray> found;
    for (const QByteArray& segment : replies.split('\r'))
        if (segment.startsWith("MSA|"))
            found += segment;
    return found;
}

} // namespace

class TestListen : public QObject {
    Q_OBJECT
private slots:
    void init();

    void mllpSendGetsItsAnswers();
    void answersAndFaults_data();
    void answersAndFaults();
    void delayedAnswersHoldUpNoOne();
    void stopAfterEndsTheRun_data();
    void stopAfterEndsTheRun();
    void stopFinishesWhatCame_data();
    void stopFinishesWhatCame();
    void savesEachMessageWhole();
    void aKillLeavesNoPartialFile();
    void aDiskErrorIsNeverAA();
    void aRemovedFolderIsMadeAgain();
    void oneBytePastTheLimit();
    void garbageOnOneConnectionHarmsNoOther();
    void hundredsOfConnections();
    void noDescriptorLeftWaitsItsTurn();
    void idleConnectionsClose();
    void anAnswerStillToGiveIsNotIdle_data();
    void anAnswerStillToGiveIsNotIdle();
    void tlsAndMutualTls();
    void anOrderlyCloseEndsTheTlsSession();
    void connectionsPastTheLimitAreTurnedAway();
    void aClosedStandardOutputIsSaidOnce_data();
    void aClosedStandardOutputIsSaidOnce();
    void noAnswerWhereTheMessageAsksNone();
    void reconnectGoesOnPastADroppedConnection_data();
    void reconnectGoesOnPastADroppedConnection();
    void aSecondSignalEndsAtOnce_data();
    void aSecondSignalEndsAtOnce();
    void rulesDecideTheAnswers();
    void rulesOnLongValuesStillAnswer();
    void rulesAreCheckedOnFiles();
    void rulesAreCheckedOnStandardInput_data();
    void rulesAreCheckedOnStandardInput();
    void rulesPreviewTheirAnswers_data();
    void rulesPreviewTheirAnswers();
    void aConditionReadsAlikeInEveryProgram_data();
    void aConditionReadsAlikeInEveryProgram();
    void checkRulesRefusesASegmentNoVersionDefines();
    void aReplyPastTheLimitIsAnsweredAR();
    void validationAnswersWithFindings_data();
    void validationAnswersWithFindings();
    void anInvalidMessageIsKept();
    void validationIsCheckedOnFiles();
    void expectationsCheckEveryReply();
    void repliesKeptAndCompared();
    void templatesFilledFromData_data();
    void templatesFilledFromData();
    void badRulesStopTheStart_data();
    void badRulesStopTheStart();
    void helpVersionAndUsage();
    void textShownInItsCharacterSet_data();
    void textShownInItsCharacterSet();
    void anAnswerIsInTheMessagesCharacterSet_data();
    void anAnswerIsInTheMessagesCharacterSet();
    void dataGoesIntoTheTemplatesCharacterSet_data();
    void dataGoesIntoTheTemplatesCharacterSet();
    void dataThatIsNotUtf8IsRefused();

private:
    std::unique_ptr<ScratchFolder> folder;
};

void TestListen::init()
{
    folder = std::make_unique<ScratchFolder>();
}

void TestListen::mllpSendGetsItsAnswers()
{
    ListenProcess listener({"--show", "raw"});
    const ProgramOutcome sent =
        runProgram("/usr/bin/mllp_send",
                   {"--port", QString::number(listener.port), "--file",
                    folder->file("\x0b" + message("P1") + "\x1c\r\x0b" + message("P2") + "\x1c\r"),
                    "127.0.0.1"},
                   {}, {.limitMs = 20000});
    QCOMPARE(sent.status, 0);
    const QByteArray acks = sent.out;
    QVERIFY2(acks.contains("MSA|AA|P1") && acks.contains("MSA|AA|P2"), acks.constData());
    QVERIFY2(acks.contains("ACK^A01^ACK"), acks.constData());
    QCOMPARE(listener.stop(), 0);
    // Standard output: the messages' bytes exactly as they came (mllp_send
    // drops each message's last CR).
    QCOMPARE(listener.out, message("P1").chopped(1) + message("P2").chopped(1));
    QVERIFY2(listener.err.contains(": ADT^A01 P2: AA\n"), listener.err.constData());
    QVERIFY2(listener.err.contains("2 messages: 2 AA; 1 connection;"), listener.err.constData());
}

void TestListen::answersAndFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status"); // obrantis-send's
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("every second AE")
        << QStringList{"--fault", "2:AE"} << 1 << QByteArray("AA AE AA AE")
        << QByteArray("4 messages: 2 AA, 2 AE;");
    QTest::newRow("--ack AR") << QStringList{"--ack", "AR"} << 1 << QByteArray("AR AR AR AR")
                              << QByteArray("4 messages: 4 AR;");
    QTest::newRow("split answers are whole")
        << QStringList{"--fault", "1:split"} << 0 << QByteArray("AA AA AA AA")
        << QByteArray("ADT^A01 F4: AA in two writes");
    QTest::newRow("close") << QStringList{"--fault", "3:close"} << 2 << QByteArray("AA AA")
                           << QByteArray("no answer, connection closed");
    QTest::newRow("reset") << QStringList{"--fault", "2:reset"} << 2 << QByteArray("AA")
                           << QByteArray("no answer, connection reset");
    QTest::newRow("silence") << QStringList{"--fault", "4:silence"} << 2 << QByteArray("AA AA AA")
                             << QByteArray("ADT^A01 F4: no answer");
}

void TestListen::answersAndFaults()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, codes);
    QFETCH(QByteArray, said);
    ListenProcess listener(options);
    const ProgramOutcome sent =
        runSend({"--show", "raw", "--timeout", "1", listener.target(),
                 folder->file(message("F1") + message("F2") + message("F3") + message("F4"))});
    QCOMPARE(sent.status, status);
    QByteArrayList got;
    for (const QByteArray& msa : msas(sent.out))
        got += msa.split('|').value(1);
    QCOMPARE(got.join(' '), codes);
    if (codes.contains("AE"))
        QVERIFY2(sent.out.contains("ERR|||207^Application internal error^HL70357|E||||answered "
                                   "AE on purpose (--fault 2:AE)\r"),
                 sent.out.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains(said), listener.err.constData());
}

void TestListen::delayedAnswersHoldUpNoOne()
{
    // Every answer waits 300 ms; two senders at once take no longer than
    // one, and a third connection's garbage changes nothing.
    ListenProcess listener({"--show", "none", "--delay", "300"});
    QProcess first;
    first.start(OBRANTIS_SEND,
                {"--show", "none", "-n", "3", listener.target(), folder->file(message("D1"))});
    const ProgramOutcome second =
        runSend({"--show", "none", "-n", "3", listener.target(), folder->file(message("D2"))});
    QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.status, 0);
    QVERIFY2(second.err.contains("3 messages sent, 3 replies: 3 AA"), second.err.constData());
    // Each reply waited its delay.
    QVERIFY2(!second.err.contains("round trip: median 0."), second.err.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("6 messages: 6 AA;"), listener.err.constData());
}

void TestListen::stopAfterEndsTheRun_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--stop-after") << "--stop-after";
    QTest::newRow("--count, its old name") << "--count";
}

void TestListen::stopAfterEndsTheRun()
{
    QFETCH(QString, option);
    ListenProcess listener({option, "3", "--show", "raw", "-q"});
    const ProgramOutcome sent =
        runSend({"--show", "none", listener.target(),
                 folder->file(message("C1") + message("C2") + message("C3"))});
    QCOMPARE(sent.status, 0);
    QCOMPARE(listener.finish(), 0);
    QCOMPARE(listener.out, message("C1") + message("C2") + message("C3"));
    // -q: the listening line and the summary only.
    QVERIFY2(!listener.err.contains("message 1 from"), listener.err.constData());
    QVERIFY2(listener.err.contains("3 messages: 3 AA;"), listener.err.constData());
}

void TestListen::stopFinishesWhatCame_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("--delay") << QStringList{"--delay", "800"};
    // Past the stop's ten seconds of grace: the grace counts from the
    // answer due last, a rule's delay as much as --delay.
    QTest::newRow("a rule's long delay") << QStringList{"--rule", "* delay 12s"};
}

void TestListen::stopFinishesWhatCame()
{
    QFETCH(QStringList, options);
    // A message waits its delay when SIGTERM comes: it is still answered.
    ListenProcess listener(options + QStringList{"--show", "none"});
    QProcess sender;
    sender.start(OBRANTIS_SEND,
                 {"--show", "none", "-t", "30", listener.target(), folder->file(message("S1"))});
    QTRY_VERIFY_WITH_TIMEOUT((listener.gather(), listener.err.contains("opened")), 10000);
    QTest::qWait(200);
    QVERIFY(listener.process.processId() > 0);
    ::kill(pid_t(listener.process.processId()), SIGTERM);
    QVERIFY(sender.waitForFinished(20000));
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(listener.finish(), 0);
    QVERIFY2(listener.err.contains("1 message: 1 AA;"), listener.err.constData());
    // It no longer listens.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(!late.waitForConnected(1000));
}

void TestListen::savesEachMessageWhole()
{
    ScratchFolder kept;
    ListenProcess listener({"--save", kept.path(), "--sync", "--show", "none"});
    const QByteArray odd = message("../x y/..", "|||||AL");
    const ProgramOutcome sent = runSend(
        {"--show", "none", listener.target(), folder->file(message("K1") + message("K2") + odd)});
    QCOMPARE(sent.status, 0);
    QCOMPARE(listener.stop(), 0);
    const QStringList names = QDir(kept.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(names.size(), 3);
    // In order of arrival; the control ID in the name, made harmless.
    QVERIFY2(names[0].endsWith("-000000001-K1.hl7"), qPrintable(names[0]));
    QVERIFY2(names[1].endsWith("-000000002-K2.hl7"), qPrintable(names[1]));
    QVERIFY2(names[2].endsWith("-000000003-.._x_y_...hl7"), qPrintable(names[2]));
    QFile third(kept.path(names[2]));
    QVERIFY(third.open(QIODevice::ReadOnly));
    QCOMPARE(third.readAll(), odd);

    // The files replay as they came; a second run's names sort after.
    ListenProcess again({"--save", kept.path(), "--show", "raw", "-q"});
    QStringList paths;
    for (const QString& name : names)
        paths += kept.path(name);
    QCOMPARE(runSend(QStringList{"--show", "none", again.target()} + paths).status, 0);
    QCOMPARE(again.stop(), 0);
    QCOMPARE(again.out, message("K1") + message("K2") + odd);
    const QStringList all = QDir(kept.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(all.size(), 6);
    QCOMPARE(all.mid(0, 3), names);
}

void TestListen::aKillLeavesNoPartialFile()
{
    ScratchFolder kept;
    ListenProcess listener({"--save", kept.path(), "--show", "none", "-q"});
    // Large messages, so that a kill is likely to fall in the middle of a
    // file; each with a control ID of its own.
    const QByteArray body = "NTE|1||" + QByteArray(200000, 'x') + "\r";
    QProcess sender;
    sender.start(OBRANTIS_SEND, {"--show", "raw", "--unique-ids", "-n", "100000", "-c", "4",
                                 listener.target(), folder->file(message("K") + body)});
    QTRY_VERIFY_WITH_TIMEOUT(QDir(kept.path()).entryList(QDir::Files).size() >= 20, 20000);
    QVERIFY(listener.process.processId() > 0);
    ::kill(pid_t(listener.process.processId()), SIGKILL);
    QCOMPARE(listener.finish(), -1);
    QVERIFY(sender.waitForFinished(20000));
    const QList<QByteArray> acknowledged = msas(sender.readAllStandardOutput());
    // Each connection sends its next message only once the last one's answer
    // has come, so all but the one in flight on each of the 4 connections
    // were answered (an answer still on its way when the kill came may be
    // lost with the reset).
    const qsizetype keptCount = QDir(kept.path()).entryList(QDir::Files).size();
    QVERIFY2(acknowledged.size() >= keptCount - 4,
             qPrintable(QString("%1 answers, %2 files").arg(acknowledged.size()).arg(keptCount)));

    QMap<QByteArray, QByteArray> files; // control ID: content
    for (const QString& name : QDir(kept.path()).entryList(QDir::Files, QDir::Name)) {
        QFile f(kept.path(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        const QByteArray id = content.split('\r').first().split('|').value(9);
        // Whole: the message as it was sent, with its own control ID and
        // time of sending.
        QVERIFY2(content.startsWith("MSH|^~\\&|OBRANTIS|T|LIS|T|")
                     && content.endsWith("|ADT^A01|" + id + "|P|2.5\rPID|1||K\r" + body),
                 qPrintable(name));
        files[id] = content;
    }
    for (const QByteArray& msa : acknowledged)
        QVERIFY2(files.contains(msa.split('|').value(2)), msa.constData());
}

void TestListen::aDiskErrorIsNeverAA()
{
    ScratchFolder parent;
    const QString gone = parent.path("kept");
    QVERIFY(QDir().mkdir(gone));
    ListenProcess listener({"--save", gone, "--show", "none"});
    // The folder goes while the listener runs, and a file takes its place:
    // no file can be made in it, nor the folder made again.
    QVERIFY(QDir().rmdir(gone));
    QFile inTheWay(gone);
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    const ProgramOutcome sent =
        runSend({"--show", "raw", listener.target(), folder->file(message("E1") + message("E2"))});
    QCOMPARE(sent.status, 1);
    QCOMPARE(msas(sent.out), QList<QByteArray>({"MSA|AR|E1", "MSA|AR|E2"}));
    // The ERR says the cause, then the system's words for the folder that
    // cannot be made again.
    const QByteArray cause =
        "the folder " + gone.toUtf8() + " was removed, and cannot be made again: cannot ";
    QVERIFY2(sent.out.contains("|E||||" + cause), sent.out.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("message 2 from 127.0.0.1:"), listener.err.constData());
    QVERIFY2(listener.err.contains("message 1 from 127.0.0.1:") && listener.err.contains(cause),
             listener.err.constData());
    QVERIFY2(listener.err.contains("2 messages: 2 AR;"), listener.err.constData());
}

// A folder that was there already, open to others: each file in it its
// owner's alone all the same. Removed, the folder is made again as at the
// start, said once, and the messages are kept there.
void TestListen::aRemovedFolderIsMadeAgain()
{
    ScratchFolder parent;
    const QString kept = parent.path("kept");
    QVERIFY(QDir().mkdir(kept));
    QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther));
    QCOMPARE(modeOf(kept), 0755);
    ListenProcess listener({"--save", kept, "--show", "none"});
    const auto send = [&](const QByteArray& id) {
        return runSend({"--show", "raw", listener.target(), folder->file(message(id))});
    };
    const ProgramOutcome first = send("R1");
    QCOMPARE(msas(first.out), QList<QByteArray>({"MSA|AA|R1"}));
    QStringList names = QDir(kept).entryList(QDir::Files);
    QCOMPARE(names.size(), 1);
    QCOMPARE(modeOf(kept + "/" + names[0]), 0600);

    QVERIFY(QDir(kept).removeRecursively());
    for (const QByteArray id : {"R2", "R3"}) {
        const ProgramOutcome sent = send(id);
        QCOMPARE(sent.status, 0);
        QCOMPARE(msas(sent.out), QList<QByteArray>({"MSA|AA|" + id}));
    }
    names = QDir(kept).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 2);
    QVERIFY2(names[0].endsWith("-000000002-R2.hl7"), qPrintable(names[0]));
    QCOMPARE(modeOf(kept), 0700);
    QCOMPARE(modeOf(kept + "/" + names[1]), 0600);
    QCOMPARE(listener.stop(), 0);
    const QString said = QString("obrantis-listen: the folder %1 was removed: from message 2 on, "
                                 "the messages are kept in a new folder %1\n")
                             .arg(kept);
    QCOMPARE(listener.err.count(said.toUtf8()), 1);
    QVERIFY2(listener.err.contains("3 messages: 3 AA;"), listener.err.constData());
}

void TestListen::oneBytePastTheLimit()
{
    const QByteArray fits = message("M1");
    const QByteArray over = message("M2") + "x";
    QCOMPARE(over.size(), fits.size() + 1);
    ListenProcess listener({"--max-bytes", QString::number(fits.size()), "--show", "none"});
    const ProgramOutcome sent = runSend({"--show", "raw", "--keep-bytes", listener.target(),
                                         folder->file(fits), folder->file(over)});
    QCOMPARE(sent.status, 1);
    QCOMPARE(msas(sent.out), QList<QByteArray>({"MSA|AA|M1", "MSA|AR|M2"}));
    QVERIFY2(sent.out.contains("|E||||message too large: "), sent.out.constData());
    // A frame too large whose head is no HL7: its connection is closed.
    QTcpSocket garbage;
    garbage.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(garbage.waitForConnected(5000));
    garbage.write("\x0b" + QByteArray(fits.size() + 10, 'z') + "\x1c\r");
    QTRY_COMPARE_WITH_TIMEOUT(garbage.state(), QAbstractSocket::UnconnectedState, 5000);
    // One that never ends is closed on as soon as it passes the limit.
    QTcpSocket endless;
    endless.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(endless.waitForConnected(5000));
    endless.write("\x0b" + QByteArray(fits.size() + 10, 'z'));
    QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("dropped, connection closed"), listener.err.constData());
    QVERIFY2(listener.err.contains("and no readable MSH; connection closed"),
             listener.err.constData());
}

void TestListen::garbageOnOneConnectionHarmsNoOther()
{
    ListenProcess listener({"--show", "none"});
    QTcpSocket noisy;
    noisy.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(noisy.waitForConnected(5000));
    // Bytes outside any frame, then a frame begun and never ended.
    noisy.write("GET / HTTP/1.0\r\n\r\n\x0bMSH|^~\\&|half");
    QVERIFY(noisy.waitForBytesWritten(5000));
    const ProgramOutcome sent =
        runSend({"--show", "none", listener.target(), folder->file(message("G1"))});
    QCOMPARE(sent.status, 0);
    // A flood of bytes outside frames costs a short line a burst: its head
    // and how many more.
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY2(flood.waitForConnected(5000), qPrintable(flood.errorString()));
    flood.write(QByteArray(1 << 20, 'z'));
    QVERIFY(flood.waitForBytesWritten(5000));
    flood.disconnectFromHost();
    // A frame begun, then the end of the connection.
    QTcpSocket half;
    half.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(half.waitForConnected(5000));
    half.write("\x0bMSH|");
    QVERIFY(half.waitForBytesWritten(5000));
    half.disconnectFromHost();
    // Once the listener has read it all: the flood's connection is the third.
    const QRegularExpression floodClosed("connection 3 from \\S+ closed: closed by the sender");
    QTRY_VERIFY_WITH_TIMEOUT(
        (listener.gather(), floodClosed.match(QString::fromUtf8(listener.err)).hasMatch()), 10000);
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("18 bytes outside a frame skipped: GET / HTTP/1.0␍␊␍␊"),
             listener.err.constData());
    QVERIFY2(listener.err.contains("1 message: 1 AA;"), listener.err.constData());
    // What was lost of a frame is said, whatever ended its connection.
    QVERIFY2(QRegularExpression("connection 4 from \\S+: 5 bytes of an unfinished frame dropped "
                                "\\(closed by the sender\\)\n")
                 .match(QString::fromUtf8(listener.err))
                 .hasMatch(),
             listener.err.constData());
    QVERIFY2(QRegularExpression("connection 1 from \\S+: 14 bytes of an unfinished frame "
                                "dropped \\(the listener stopped\\)\n")
                 .match(QString::fromUtf8(listener.err))
                 .hasMatch(),
             listener.err.constData());
    const QByteArray head(256, 'z');
    qsizetype flooded = 0;
    for (const QByteArray& line : listener.err.split('\n'))
        if (line.contains(" bytes outside a frame skipped: zzz")) {
            QVERIFY2(line.contains(": " + head + "… ("), line.constData());
            QVERIFY2(line.size() < 400, line.constData());
            flooded += line.mid(line.indexOf("from 127.0.0.1:")).split(' ').value(2).toLongLong();
        }
    QCOMPARE(flooded, qsizetype(1 << 20));
}

void TestListen::hundredsOfConnections()
{
    ListenProcess listener({"--show", "none", "-q"});
    const ProgramOutcome sent = runSend({"--show", "none", "-c", "300", "-n", "900",
                                         listener.target(), folder->file(message("H1"))},
                                        {}, 60000);
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY2(sent.err.contains("900 messages sent, 900 replies: 900 AA"), sent.err.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("900 messages: 900 AA; 300 connections;"),
             listener.err.constData());
}

// CPU time the process has used so far, in clock ticks.
long cpuTicksOf(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the name in parentheses: utime and stime are the
    // 12th and 13th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();
}

void TestListen::noDescriptorLeftWaitsItsTurn()
{
    // Room for a few connections only: the program cannot raise this limit.
    constexpr int Connections = 40;
    ListenProcess listener({"--show", "none"}, "127.0.0.1:0", [] {
        const rlimit few{24, 24};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int n = 0; n < Connections; ++n) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, listener.port);
        QVERIFY(sockets.back()->waitForConnected(5000));
        sockets.back()->write("\x0b" + message("D" + QByteArray::number(n)) + "\x1c\r");
        QVERIFY(sockets.back()->waitForBytesWritten(5000));
    }
    // How many have their own answer; those answered let go of their
    // connection when letGo says so.
    const auto answered = [&](bool letGo) {
        int count = 0;
        for (int n = 0; n < Connections; ++n) {
            QTcpSocket& socket = *sockets[std::size_t(n)];
            socket.waitForReadyRead(0);
            if (!socket.peek(1000).contains("MSA|AA|D" + QByteArray::number(n) + "\r"))
                continue;
            ++count;
            if (letGo && socket.state() == QAbstractSocket::ConnectedState)
                socket.disconnectFromHost();
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        (listener.gather(), listener.err.contains("no descriptor left for another connection")),
        10000);
    const int first = answered(false);
    QVERIFY2(first > 5 && first < Connections, qPrintable(QString::number(first)));

    // While it waits for a descriptor it sleeps (a busy loop would use the
    // whole second).
    const long before = cpuTicksOf(listener.process.processId());
    QTest::qWait(1000);
    const long used = cpuTicksOf(listener.process.processId()) - before;
    QVERIFY2(before >= 0 && used < 20, qPrintable(QString::number(used)));

    QCOMPARE(answered(false), first);
    // As the answered ones go, the others are taken in their turn.
    QTRY_COMPARE_WITH_TIMEOUT(answered(true), Connections, 20000);
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains(QString("%1 messages: %1 AA;").arg(Connections).toUtf8()),
             listener.err.constData());
}

void TestListen::idleConnectionsClose()
{
    ListenProcess listener({"--idle-timeout", "0.3"});
    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(quiet.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(quiet.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("closed: idle for 0.3 s"), listener.err.constData());
}

void TestListen::anAnswerStillToGiveIsNotIdle_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("--delay") << QStringList{"--delay", "1500"};
    QTest::newRow("a rule's delay") << QStringList{"--rule", "* delay 1500"};
    QTest::newRow("a delay, and the file kept first")
        << QStringList{"--delay", "1500", "--save", "kept"};
}

// A connection waiting longer than --idle-timeout for its answer is not
// idle, nor is it once the answer is written: a sender that sends the next
// message on the answer loses none. Quiet after the answer, it is.
void TestListen::anAnswerStillToGiveIsNotIdle()
{
    QFETCH(QStringList, options);
    const int keptAt = int(options.indexOf("kept"));
    if (keptAt >= 0)
        options[keptAt] = folder->path("kept");
    ListenProcess listener(options + QStringList{"--idle-timeout", "1", "--show", "none"});
    const ProgramOutcome sent =
        runSend({"--show", "none", listener.target(), folder->file(message("I1") + message("I2"))});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY2(sent.err.contains("2 messages sent, 2 replies: 2 AA"), sent.err.constData());

    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(quiet.waitForConnected(5000));
    quiet.write("\x0b" + message("I3") + "\x1c\r");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += quiet.readAll()).contains("MSA|AA|I3"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(quiet.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(listener.stop(), 0);
    QCOMPARE(listener.err.count("closed: idle for 1 s\n"), 1);
    QVERIFY2(listener.err.contains("connection 2 from 127.0.0.1:"), listener.err.constData());
    QVERIFY2(listener.err.contains("3 messages: 3 AA;"), listener.err.constData());
}

void TestListen::tlsAndMutualTls()
{
    ScratchFolder certs;
    const ProgramOutcome made = makeCertificates(certs.path());
    QVERIFY2(made.status == 0, made.err.constData());
    const auto pem = [&](const QString& name) { return certs.path(name + ".pem"); };
    const auto key = [&](const QString& name) { return certs.path(name + ".key"); };
    const QString messages = folder->file(message("T1") + message("T2"));
    const QStringList trusting{"--tls", "--ca", pem("ca")};

    ListenProcess tls({"--tls", "--cert", pem("server"), "--key", key("server"), "--show", "none"});
    // A connection that never begins its handshake holds up no other, and
    // is closed after 10 s.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, tls.port);
    QVERIFY(stalled.waitForConnected(5000));
    QElapsedTimer stalledFor;
    stalledFor.start();
    // A sender that speaks plain TCP loses its own connection only.
    QVERIFY(runSend({"--timeout", "2", tls.target(), messages}).status == 2);
    ProgramOutcome sent = runSend(trusting + QStringList{tls.target(), messages});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY(stalled.state() == QAbstractSocket::ConnectedState);
    QTRY_VERIFY_WITH_TIMEOUT(stalled.state() == QAbstractSocket::UnconnectedState, 20000);
    QVERIFY2(stalledFor.elapsed() >= 9500, qPrintable(QString::number(stalledFor.elapsed())));
    QCOMPARE(tls.stop(), 0);
    QVERIFY2(tls.err.contains("2 messages: 2 AA; 3 connections;"), tls.err.constData());
    QVERIFY2(tls.err.contains("closed: the TLS handshake did not finish within 10 s\n"),
             tls.err.constData());

    ListenProcess mutual({"--tls", "--cert", pem("server"), "--key", key("server"), "--ca",
                          pem("ca"), "--show", "none"});
    sent = runSend(
        trusting
        + QStringList{"--cert", pem("client"), "--key", key("client"), mutual.target(), messages});
    QVERIFY2(sent.status == 0, sent.err.constData());
    // Without a client certificate, or with one nobody here trusts: refused,
    // and the server's reason said every time (under TLS 1.3 its alert
    // comes after the client has finished the handshake, and the reset of
    // its close can beat the alert to the client's next call), counted as
    // a handshake error.
    const QString reportFile = certs.path("refused.json");
    for (int round = 0; round < 10; ++round) {
        for (const auto& [client, reason] :
             {std::pair(QStringList{}, QByteArray("the server requires a client certificate")),
              std::pair(QStringList{"--cert", pem("untrusted"), "--key", key("untrusted")},
                        QByteArray("the server refused the client certificate"))}) {
            sent = runSend(trusting + client
                           + QStringList{"--report", reportFile, mutual.target(), messages});
            QCOMPARE(sent.status, 2);
            QVERIFY2(sent.err.contains(": cannot connect to " + mutual.target().toUtf8() + ": "
                                       + reason + ";"),
                     sent.err.constData());
            QFile report(reportFile);
            QVERIFY(report.open(QIODevice::ReadOnly));
            QVERIFY2(QJsonDocument::fromJson(report.readAll()).object()["errors"].toObject()
                         == QJsonObject({{"handshake", 1}}),
                     sent.err.constData());
        }
    }
    QCOMPARE(mutual.stop(), 0);
    QVERIFY2(mutual.err.contains("2 messages: 2 AA; 21 connections;"), mutual.err.constData());
    QCOMPARE(mutual.err.count(" refused: "), 20);
}

// An orderly close ends the TLS session first, on both sides: the
// listener's close on purpose, and the sender's once its messages are done.
void TestListen::anOrderlyCloseEndsTheTlsSession()
{
    ScratchFolder certs;
    const ProgramOutcome made = makeCertificates(certs.path());
    QVERIFY2(made.status == 0, made.err.constData());
    const auto pem = [&](const QString& name) { return certs.path(name + ".pem"); };
    const auto key = [&](const QString& name) { return certs.path(name + ".key"); };

    ListenProcess closing({"--tls", "--cert", pem("server"), "--key", key("server"), "--fault",
                           "1:close", "--show", "none"});
    const ProgramOutcome ask = runProgram(
        "/usr/bin/python3",
        {QFINDTESTDATA("tls_fixture.py"), "ask", pem("ca"), QString::number(closing.port)}, {},
        {.limitMs = 30000});
    QCOMPARE(ask.out, QByteArray("close_notify\n"));
    QCOMPARE(closing.stop(), 0);

    PythonPeer hear("tls_fixture.py", {"hear", pem("server"), key("server")}, 30000);
    QVERIFY2(!hear.port.isEmpty(), hear.process.readAllStandardError().constData());
    const ProgramOutcome sent =
        runSend({"--tls", "--ca", pem("ca"), hear.target(), folder->file(message("N1"))});
    QVERIFY2(sent.status == 0, sent.err.constData());
    // (It may have ended while the sender ran, and then there is nothing to wait for.)
    QVERIFY2(hear.process.state() == QProcess::NotRunning || hear.process.waitForFinished(30000),
             hear.process.readAllStandardError().constData());
    QCOMPARE(hear.process.readAllStandardOutput(), QByteArray("close_notify\n"));
}

void TestListen::connectionsPastTheLimitAreTurnedAway()
{
    ListenProcess listener({"--max-connections", "1", "--show", "none"});
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(first.waitForConnected(5000));
    // Taken and closed at once, not left waiting in the queue.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, listener.port);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 5000);
    // The open one is served as ever.
    first.write("\x0b" + message("T1") + "\x1c\r");
    QTRY_VERIFY_WITH_TIMEOUT(first.bytesAvailable() > 0 && first.peek(4096).contains("\x1c\r"),
                             5000);
    QVERIFY(first.readAll().contains("MSA|AA|T1\r"));
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains(
                 "obrantis-listen: 1 connection turned away: 1 open, the most --max-connections "
                 "allows\n"),
             listener.err.constData());
    QVERIFY2(listener.err.contains("1 message: 1 AA; 1 connection; 1 turned away;"),
             listener.err.constData());
}

void TestListen::aClosedStandardOutputIsSaidOnce_data()
{
    QTest::addColumn<bool>("readerGone");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status");
    // A reader that has gone, as with "| head -1", chose so: the run went
    // well. Standard output closed (>&-) lost the messages: said, and the
    // run ends as one that could not be done, though every answer went.
    QTest::newRow("a reader that has gone") << true << "Broken pipe" << 0;
    QTest::newRow("closed") << false << "Bad file descriptor" << 2;
}

void TestListen::aClosedStandardOutputIsSaidOnce()
{
    QFETCH(bool, readerGone);
    QFETCH(QString, reason);
    QFETCH(int, status);
    ListenProcess listener({}, "127.0.0.1:0", [readerGone] {
        int ends[2];
        if (!readerGone) {
            ::close(STDOUT_FILENO);
        } else if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
    });
    const ProgramOutcome sent =
        runSend({"--show", "none", listener.target(),
                 folder->file(message("O1") + message("O2") + message("O3"))});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QCOMPARE(listener.stop(), status);
    QCOMPARE(listener.err.count("standard output"), 1);
    QVERIFY2(listener.err.contains("cannot write the messages to standard output ("
                                   + reason.toUtf8()
                                   + "): they are shown no more; answering and keeping go on"),
             listener.err.constData());
    QVERIFY2(listener.err.contains("3 messages: 3 AA;"), listener.err.constData());
}

// obrantis-send against obrantis-listen, each keeping to MSH-15: NE asks
// for no answer, ER for one on an error only; neither waits out a time-out
// into a failure.
void TestListen::noAnswerWhereTheMessageAsksNone()
{
    ListenProcess listener({"--show", "none"});
    const ProgramOutcome sent =
        runSend({"-t", "1", listener.target(),
                 folder->file(message("N1", "|||NE") + message("N2", "|||ER") + message("N3"))});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY2(sent.err.contains("message 1: no answer asked (MSH-15 NE)\n"), sent.err.constData());
    QVERIFY2(sent.err.contains("message 2: no answer within 1 s, none is sent on success (MSH-15 "
                               "ER)\n"),
             sent.err.constData());
    QVERIFY2(sent.err.contains("3 messages sent, 1 reply: 1 AA, 2 no answer, as MSH-15 asked;"),
             sent.err.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("3 messages: 1 AA, 2 no answer;"), listener.err.constData());
}

void TestListen::reconnectGoesOnPastADroppedConnection_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("kind");
    QTest::newRow("closed") << "10:close"
                            << "4 closed, 0 reset, 0 timed out";
    QTest::newRow("reset") << "10:reset"
                           << "0 closed, 4 reset, 0 timed out";
}

// Every tenth message loses its connection: with --reconnect, the run goes
// on to its end on a new one, counts what was lost, and fails.
void TestListen::reconnectGoesOnPastADroppedConnection()
{
    QFETCH(QString, fault);
    QFETCH(QString, kind);
    ListenProcess listener({"--fault", fault, "--show", "none", "-q"});
    const QString report = folder->path("reconnect.json");
    const ProgramOutcome sent = runSend({"--show", "none", "-n", "40", "--reconnect", "--report",
                                         report, listener.target(), folder->file(message("R1"))});
    QCOMPARE(sent.status, 2);
    QVERIFY2(sent.err.contains("40 messages sent, 36 replies: 36 AA"), sent.err.constData());
    // The last message's loss ends the run: nothing is left to reconnect for.
    QVERIFY2(sent.err.contains("4 lost with their connection (" + kind.toUtf8()
                               + "); 3 reconnections\n"),
             sent.err.constData());
    QFile facts(report);
    QVERIFY(facts.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(facts.readAll()).object()["reconnections"].toInt(), 3);
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("40 messages: 36 AA, 4 no answer; 4 connections;"),
             listener.err.constData());
}

void TestListen::aSecondSignalEndsAtOnce_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130 << QByteArray("Ctrl+C");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << QByteArray("SIGTERM");
}

// The first signal says that the listener is finishing what came (here an
// answer 8 s away); the second ends it at once, saying what it leaves.
void TestListen::aSecondSignalEndsAtOnce()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(QByteArray, name);
    ListenProcess listener({"--delay", "8s", "--show", "none"});
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(sender.waitForConnected(5000));
    sender.write("\x0b" + message("S1") + "\x1c\r");
    QVERIFY(sender.waitForBytesWritten(5000));
    QTRY_VERIFY_WITH_TIMEOUT((listener.gather(), listener.err.contains("opened")), 5000);
    QVERIFY(listener.process.processId() > 0);
    ::kill(pid_t(listener.process.processId()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(
        (listener.gather(),
         listener.err.contains("obrantis-listen: stopping (" + name
                               + "): finishing what came whole; " + name + " again ends now\n")),
        5000);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(listener.stop(signal), status);
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(listener.err.contains("obrantis-listen: " + name
                                   + " again: ending now, 1 connection closed with what it had "
                                     "not finished\n"),
             listener.err.constData());
}

// A query answered from a template, a patient refused with a text, the
// first tries of a message refused and then taken, a connection closed by
// rule, and everything else taken, each said with the rule that decided.
void TestListen::rulesDecideTheAnswers()
{
    const QString reply =
        folder->file("MSH|^~\\&|EMPI|HOSP|${MSH-3}||${now}||RSP^K22^RSP_K21|${control}|P|2.5\n"
                     "MSA|AA|${MSH-10}\nQAK|${QPD-2}|OK\n${QPD}\n");
    const QString rules = folder->file(
        "test.rules", "# a test\nMSH-9.1=QBP   reply " + QFileInfo(reply).fileName().toUtf8()
                          + "\nPID-3.1=UNKNOWN   AE patient not known here\n"
                            "MSH-10=RETRY    AR times 2\n");
    ListenProcess listener({"--rules", rules, "--rule", "PID-3.1=BYE fault close", "--rule",
                            "* AA all good", "--show", "none"});
    const QByteArray query = "MSH|^~\\&|CLINIC|HOSP|EMPI|HOSP|20261216||QBP^Q22^QBP_Q21|Q1|P|2.5\r"
                             "QPD|Q22^Find^HL7|TAG7|@PID.5.1.1^DOE\r";
    const ProgramOutcome sent =
        runSend({"--show", "raw", listener.target(),
                 folder->file(query + message("UNKNOWN") + message("RETRY") + message("RETRY")
                              + message("RETRY") + message("BYE") + message("LATE"))});
    QCOMPARE(sent.status, 2);
    const QByteArray out = sent.out;
    QVERIFY2(out.contains("|RSP^K22^RSP_K21|OL1|P|2.5\rMSA|AA|Q1\rQAK|TAG7|OK\r"
                          "QPD|Q22^Find^HL7|TAG7|@PID.5.1.1^DOE\r"),
             out.constData());
    QVERIFY2(out.contains("MSA|AE|UNKNOWN\rERR|||207^Application internal error^HL70357|E||||"
                          "patient not known here\r"),
             out.constData());
    QCOMPARE(out.count("MSA|AR|RETRY"), 2);
    QVERIFY2(out.contains("MSA|AA|RETRY|all good\r"), out.constData());
    QVERIFY2(!out.contains("LATE"), out.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains(": QBP^Q22^QBP_Q21 Q1: AA (reply "
                                   + QFileInfo(reply).fileName().toUtf8() + " by " + rules.toUtf8()
                                   + ":2)\n"),
             listener.err.constData());
    QVERIFY2(listener.err.contains(": ADT^A01 UNKNOWN: AE (by " + rules.toUtf8() + ":3)\n"),
             listener.err.constData());
    QVERIFY2(listener.err.contains(": ADT^A01 BYE: no answer, connection closed (by --rule 1)\n"),
             listener.err.constData());
}

// A rule's regular expression meets values of any length, a sender's
// 100 KB PDF in base64 among them; one that PCRE2 cannot decide in its
// bounds (a group in a group, on a value that ends it no match) does not
// hold, and is said once.
void TestListen::rulesOnLongValuesStillAnswer()
{
    QByteArray pdf;
    for (int i = 0; i < 75'000; ++i)
        pdf += char(i * 7 % 256);
    const QByteArray oru = "MSH|^~\\&|LAB|T|LIS|T|20261215||ORU^R01|PDF1|P|2.5\rPID|1||PDF1||DOE\r"
                           "OBX|1|ED|PDF^Report||^AP^PDF^Base64^"
                           + pdf.toBase64() + "\r";
    const QByteArray undecided =
        message("A1").replace("PID|1||A1", "PID|1||A1||" + QByteArray(100'000, 'a') + "b");
    ListenProcess listener({"--rule", "OBX[*]-5.5~^[A-Za-z0-9+/=]+$ AA base64", "--rule",
                            "PID-5.1~(a+)+$ AE", "--rule", "* AR", "--show", "none"});
    const ProgramOutcome sent =
        runSend({"--show", "raw", listener.target(),
                 folder->file(oru + undecided + undecided + message("LAST"))});
    QCOMPARE(msas(sent.out),
             (QList<QByteArray>{"MSA|AA|PDF1|base64", "MSA|AR|A1", "MSA|AR|A1", "MSA|AR|LAST"}));
    QCOMPARE(listener.stop(), 0);
    const QByteArray warning = "obrantis-listen: warning: '~(a+)+$' undecided on a value of "
                               "100001 bytes (match limit exceeded): taken as no match (said once "
                               "for each expression)\n";
    QVERIFY2(listener.err.count(warning) == 1, listener.err.constData());
}

// A reply that fills to more than --max-bytes goes as an AR that says so.
void TestListen::aReplyPastTheLimitIsAnsweredAR()
{
    const QString reply = folder->file("MSH|^~\\&|EMPI|HOSP|||${now}||RSP^K22|${control}|P|2.5\n"
                                       "MSA|AA|${MSH-10}\nNTE|1||"
                                       + QByteArray(300, 'x') + "\n");
    ListenProcess listener({"--rule", "* reply " + reply, "--max-bytes", "250", "--show", "none"});
    const ProgramOutcome sent =
        runSend({"--show", "raw", listener.target(), folder->file(message("BIG"))});
    QCOMPARE(sent.status, 1);
    QVERIFY2(sent.out.contains("MSA|AR|BIG\rERR|||207^Application internal error^HL70357|E||||"
                               "the reply "
                               + reply.toUtf8() + " fills to "),
             sent.out.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("bytes, more than --max-bytes 250; answered AR\n"),
             listener.err.constData());
}

void TestListen::rulesAreCheckedOnFiles()
{
    const QString samples =
        folder->file(message("P1") + message("UNKNOWN") + message("P3", "|||NE"));
    const ProgramOutcome check =
        runProgram(Listen,
                   {"--rule", "PID-3.1=UNKNOWN AE not here", "--rule", "MSH-9.1=ADT delay 1-5",
                    "--rule", "* AA", "--check-rules", samples},
                   {}, {.limitMs = 10000});
    QCOMPARE(check.status, 0);
    const QByteArray name = samples.toUtf8();
    QCOMPARE(check.out,
             name + " message 1: --rule 2: delay 1-5, then --rule 3: AA\n" + name
                 + " message 2: --rule 1: AE not here\n" + name
                 + " message 3: --rule 2: delay 1-5, then --rule 3: no answer (CA withheld, as "
                   "MSH-15 asks)\n");

    // A catch-all file after a --rule is tried after it: rules go in the
    // order of the command line, --rule and --rules as they come.
    const QString catchAll = folder->file("catch-all.rules", "* AR\n");
    const ProgramOutcome ordered =
        runProgram(Listen,
                   {"--rule", "PID-3.1=UNKNOWN AE not here", "--rules", catchAll, "--rule", "* AA",
                    "--check-rules", samples},
                   {}, {.limitMs = 10000});
    QCOMPARE(ordered.status, 0);
    const QByteArray file = catchAll.toUtf8();
    QCOMPARE(ordered.out, name + " message 1: " + file + ":1: AR\n" + name
                              + " message 2: --rule 1: AE not here\n" + name + " message 3: " + file
                              + ":1: no answer (CR withheld, as MSH-15 asks)\n");

    // A fault goes before the rules, and says which it is.
    const ProgramOutcome faulted = runProgram(
        Listen, {"--fault", "2:AE", "--fault", "3:silence", "--rule", "* AA", "--check-rules", samples},
        {}, {.limitMs = 10000});
    QCOMPARE(faulted.status, 0);
    QCOMPARE(faulted.out, name + " message 1: --rule 1: AA\n" + name
                              + " message 2: --fault 2:AE, before the rules\n" + name
                              + " message 3: --fault 3:silence, before the rules\n");

    // A capture is read as the sender reads it: only its whole frames are
    // checked, and what it leaves out is said.
    const QString capture =
        folder->file("\x0b" + message("C1") + "\x1c\rnotes\r\n\x0b" + message("C2").left(40));
    const ProgramOutcome captured =
        runProgram(Listen, {"--rule", "* AA", "--check-rules", capture}, {}, {.limitMs = 10000});
    QCOMPARE(captured.status, 2);
    const QByteArray path = capture.toUtf8();
    QCOMPARE(captured.out, path + " message 1: --rule 1: AA\n");
    QCOMPARE(captured.err, "obrantis-listen: " + path
                               + ": 5 bytes outside a frame after message 1 skipped: notes\n"
                                 "obrantis-listen: "
                               + path
                               + ": message 2: its frame has no end: the capture is cut off; "
                                 "skipped\n");
}

// With no file, or "-" among them, --check-rules reads standard input, as
// obrantis-inspect and obrantis-send do.
void TestListen::rulesAreCheckedOnStandardInput_data()
{
    // "F" stands for a file of one message, before standard input's two.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("out");
    const QByteArray fromInput = "standard input message 1: --rule 1: AE not here\n"
                                 "standard input message 2: no rule: AA\n";
    QTest::newRow("no file") << QStringList{} << fromInput;
    QTest::newRow("- among files") << QStringList{"F", "-"}
                                   << "F message 1: no rule: AA\n" + fromInput;
}

void TestListen::rulesAreCheckedOnStandardInput()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, out);
    const QString file = folder->file(message("F1"));
    files.replaceInStrings(QRegularExpression("^F$"), file);
    const ProgramOutcome check = runProgram(
        Listen, QStringList{"--rule", "PID-3.1=UNKNOWN AE not here", "--check-rules"} + files,
        message("UNKNOWN") + message("P2"), {.limitMs = 10000});
    QVERIFY2(check.status == 0, check.err.constData());
    QCOMPARE(check.out, out.replace("F message", file.toUtf8() + " message"));
}

// --with shows beneath each line the answer that would go, filled in,
// as --show marks shows a message; nothing where none would go.
void TestListen::rulesPreviewTheirAnswers_data()
{
    QTest::addColumn<QStringList>("options"); // "REPLY" stands for the reply file
    QTest::addColumn<QByteArray>("extra");    // the message's MSH fields past MSH-12
    QTest::addColumn<QByteArray>("out");      // its MSH-7 written TIME; "REPLY" the file
    const QByteArray head = "standard input message 1: ";
    const QByteArray ack = "MSH|^~\\&|LIS|T|OBRANTIS|T|TIME||ACK^A01^ACK|OL1|P|2.5␍\n";
    QTest::newRow("an acknowledgement with the rule's text")
        << QStringList{"--rule", "* AE not here"} << QByteArray()
        << head + "--rule 1: AE not here\n" + ack
               + "MSA|AE|P1␍\nERR|||207^Application internal error^HL70357|E||||not here␍\n\n";
    QTest::newRow("a reply filled in")
        << QStringList{"--rule", "* reply REPLY"} << QByteArray()
        << head + "--rule 1: reply REPLY (ACK^A01, 79 bytes)\n"
               "MSH|^~\\&|LIS|T|||TIME||ACK^A01|OL1|P|2.5␍\nMSA|AA|P1␍\nNTE|1|P1␍\n\n";
    QTest::newRow("a fault before the rules")
        << QStringList{"--fault", "1:AR", "--rule", "* AA"} << QByteArray()
        << head + "--fault 1:AR, before the rules\n" + ack
               + "MSA|AR|P1␍\nERR|||207^Application internal error^HL70357|E||||answered AR "
                 "on purpose (--fault 1:AR)␍\n\n";
    QTest::newRow("a fault that sends nothing")
        << QStringList{"--rule", "* fault silence"} << QByteArray()
        << head + "--rule 1: fault silence\n";
    QTest::newRow("an answer MSH-15 withholds")
        << QStringList{"--rule", "* AA"} << QByteArray("|||NE")
        << head + "--rule 1: no answer (CA withheld, as MSH-15 asks)\n";
}

void TestListen::rulesPreviewTheirAnswers()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, out);
    const QString reply = folder->file(
        "reply.hl7", "MSH|^~\\&|LIS|T|||${now}||ACK^A01|${control}|P|2.5\nMSA|AA|${MSH-10}\n"
                     "NTE|1|${PID-3}\n${ZZZ}\n");
    options.replaceInStrings("REPLY", reply);
    const ProgramOutcome check = runProgram(Listen, options + QStringList{"--check-rules", "--with", "-"},
                                            message("P1", extra), {.limitMs = 10000});
    QVERIFY2(check.status == 0, check.err.constData());
    const QString shown = QString::fromUtf8(check.out).replace(
        QRegularExpression("\\b\\d{14}\\.\\d{3}[+-]\\d{4}\\b"), "TIME");
    QCOMPARE(shown, QString::fromUtf8(out).replace("REPLY", reply));
}

void TestListen::aConditionReadsAlikeInEveryProgram_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("holds");
    const QByteArray header = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20261216||ORU^R01|M1|P|2.5";
    const QByteArray results = "\rOBX|1|NM|NA^Sodium||140\rOBX|2|NM|K^Potassium||4.1\r";
    QTest::newRow("8859/1, as MSH-18 says")
        << header + "||||||8859/1\rPID|1||1||M\xDCLLER^ANNA" + results << "PID-5.1=M\u00dcLLER"
        << true;
    QTest::newRow("8859/1 guessed, the bytes not being UTF-8")
        << header + "\rPID|1||1||M\xDCLLER^ANNA" + results << "PID-5.1=M\u00dcLLER" << true;
    QTest::newRow("UTF-8 guessed") << header + "\rPID|1||1||M\xC3\x9CLLER^ANNA" + results
                                   << "PID-5.1=M\u00dcLLER" << true;
    QTest::newRow("UTF-8 bytes in a message that says 8859/1")
        << header + "||||||8859/1\rPID|1||1||M\xC3\x9CLLER^ANNA" + results
        << "PID-5.1=M\u00dcLLER" << false;
    QTest::newRow("a regular expression on 8859/1")
        << header + "||||||8859/1\rPID|1||1||M\xDCLLER^ANNA" + results << "PID-5.1~^M\u00dc" << true;
    QTest::newRow("any OBX, not the first") << header + "\rPID|1||1||DOE^ANNA" + results
                                            << "OBX[*]-3.2=Potassium" << true;
    QTest::newRow("!= of several: one is equal") << header + "\rPID|1||1||DOE^ANNA" + results
                                                 << "OBX[*]-3.2!=Potassium" << false;
    QTest::newRow("an OBX chosen by its code") << header + "\rPID|1||1||DOE^ANNA" + results
                                               << "OBX[3.1=K]-5=4.1" << true;
    QTest::newRow("a regular expression without case")
        << header + "\rPID|1||1||DOE^ANNA" + results << "PID-5.2~*^anna$" << true;
    QTest::newRow("a regular expression without case, past ASCII")
        << header + "||||||8859/1\rPID|1||1||M\xDCLLER^ANNA" + results << "PID-5.1~*^m\u00fcller$"
        << true;
    QTest::newRow("a regular expression over a long value")
        << header + "\rPID|1||1||" + QByteArray(40'000, 'D') + "^ANNA" + results
        << "PID-5.1~^[A-Z]+$" << true;
}

// The same condition gives the same answer in the three programs: a rule
// of the listener (--check-rules), inspect's --where, and send's --expect
// on a reply of the same bytes.
void TestListen::aConditionReadsAlikeInEveryProgram()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, condition);
    QFETCH(bool, holds);
    const QString file = folder->file(bytes + "\r");
    const ProgramOutcome ruled = runProgram(
        Listen, {"--rule", condition + " AE", "--rule", "* AA", "--check-rules", file}, {},
        {.limitMs = 10000});
    QCOMPARE(ruled.status, 0);
    QCOMPARE(ruled.out,
             file.toUtf8() + " message 1: " + (holds ? "--rule 1: AE\n" : "--rule 2: AA\n"));

    const ProgramOutcome inspected = runProgram(
        OBRANTIS_INSPECT, {"--where", condition, "--count", file}, {}, {.limitMs = 10000});
    QCOMPARE(inspected.out, QByteArray(holds ? "1\n" : "0\n"));

    // The reply: the same message, acknowledging the one sent.
    const int headerEnd = int(bytes.indexOf('\r'));
    const QString reply = folder->file(bytes.left(headerEnd) + "\rMSA|AA|${MSH-10}"
                                       + bytes.mid(headerEnd) + "\r");
    ListenProcess listener({"--rule", "* reply " + reply, "--show", "none", "-q"});
    const ProgramOutcome sent = runSend({"--show", "none", "--expect", condition, listener.target(),
                                         folder->file(message("X1"))});
    QVERIFY2(sent.status == (holds ? 0 : 1), sent.err.constData());
    QCOMPARE(listener.stop(), 0);
}

// A rule on a segment that no HL7 version defines never matches: the
// listener warns of it at start, and --check-rules counts it an error.
void TestListen::checkRulesRefusesASegmentNoVersionDefines()
{
    const QString samples = folder->file(message("P1"));
    const ProgramOutcome check = runProgram(
        Listen, {"--rule", "PDI-3.1=P1 AE", "--rule", "* AA", "--check-rules", samples}, {},
        {.limitMs = 10000});
    QCOMPARE(check.status, 2);
    QCOMPARE(check.err, QByteArray("obrantis-listen: --rule 1: PDI-3.1=P1: no HL7 version defines "
                                   "a segment PDI, and it is no Z-segment\n"));
    QCOMPARE(check.out, samples.toUtf8() + " message 1: --rule 2: AA\n");

    ListenProcess listener({"--rule", "PDI-3.1=P1 AE", "--show", "none"});
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains("obrantis-listen: warning: --rule 1: PDI-3.1=P1: no HL7 "
                                   "version defines a segment PDI, and it is no Z-segment\n"),
             listener.err.constData());
}

// Every reply checked against --expect, a value of the message sent among
// them: a reply that fails one is said, counted in the report, and fails
// the run.
void TestListen::expectationsCheckEveryReply()
{
    const QString reply = folder->file("MSH|^~\\&|EMPI|HOSP|||${now}||RSP^K22|${control}|P|2.5\n"
                                       "MSA|AA|${MSH-10}\nQAK|${QPD-2}|OK\n");
    ListenProcess listener({"--rule", "MSH-10=Q2 reply " + reply, "--rule",
                            "MSH-9.1=QBP reply " + reply, "--show", "none", "-q"});
    const QByteArray query = "MSH|^~\\&|CLINIC|HOSP|EMPI|HOSP|20261216||QBP^Q22|Q1|P|2.5\r"
                             "QPD|Q22^Find^HL7|TAG1\r";
    const QString report = folder->path("expect.json");
    const ProgramOutcome sent = runSend(
        {"--show", "none", "--report", report, "--expect", "QAK-1=${sent:QPD-2}", "--expect",
         "MSH-9~^RSP", listener.target(),
         folder->file(query + QByteArray(query).replace("|Q1|", "|Q2|").replace("TAG1", "TAG2")
                      + message("A3"))});
    QCOMPARE(sent.status, 1);
    QVERIFY2(sent.err.contains("message 3: expected MSH-9~^RSP, came 'ACK^A01^ACK'\n"),
             sent.err.constData());
    QVERIFY2(!sent.err.contains("message 1: expected") && !sent.err.contains("message 2: expected"),
             sent.err.constData());
    QVERIFY2(sent.err.contains("3 replies checked against --expect: 1 failed\n"),
             sent.err.constData());
    QFile json(report);
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject expect =
        QJsonDocument::fromJson(json.readAll()).object()["expect"].toObject();
    QCOMPARE(expect["checked"].toInt(), 3);
    QCOMPARE(expect["failed"].toInt(), 1);
    QCOMPARE(expect["by_expectation"].toObject()["QAK-1=${sent:QPD-2}"].toInt(), 0);
    QCOMPARE(expect["by_expectation"].toObject()["MSH-9~^RSP"].toInt(), 1);
    QCOMPARE(listener.stop(), 0);
}

// A run's replies kept, then a second run against a listener that answers
// one message otherwise compared with them: its differences said a line
// each (MSH-7 and MSH-10 left out as always), a segment added one line, and
// the counts in the summary and the report; what was sent kept too.
void TestListen::repliesKeptAndCompared()
{
    const QString kept = folder->path("replies");
    const QString sentKept = folder->path("sent");
    const QString messages = folder->file(message("C1") + message("C2") + message("C3"));
    {
        ListenProcess before({"--show", "none", "-q"});
        const ProgramOutcome recorded =
            runSend({"--show", "none", "--save-replies", kept, "--save-sent", sentKept,
                     before.target(), messages});
        QVERIFY2(recorded.status == 0, recorded.err.constData());
        QCOMPARE(before.stop(), 0);
    }
    QCOMPARE(QDir(kept).entryList(QDir::Files).size(), 3);
    const QStringList sentFiles = QDir(sentKept).entryList(QDir::Files, QDir::Name);
    QCOMPARE(sentFiles.size(), 3);
    QVERIFY2(sentFiles[1].endsWith("-000000002-C2.hl7"), qPrintable(sentFiles.join(' ')));
    QFile second(QDir(sentKept).filePath(sentFiles[1]));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), message("C2"));

    ListenProcess after({"--rule", "MSH-10=C2 AE not today", "--show", "none", "-q"});
    const QString report = folder->path("compare.json");
    const ProgramOutcome compared = runSend(
        {"--show", "none", "--compare", kept, "--report", report, after.target(), messages});
    QCOMPARE(compared.status, 1);
    QVERIFY2(compared.err.contains("obrantis-send: message 2: MSA-1: \"AA\" -> \"AE\"\n"
                                   "obrantis-send: message 2: ERR: only in B: \"ERR|||"),
             compared.err.constData());
    QVERIFY2(!compared.err.contains("MSH-7") && !compared.err.contains("MSH-10")
                 && !compared.err.contains("obrantis-send: message 1:")
                 && !compared.err.contains("obrantis-send: message 3:"),
             compared.err.constData());
    QVERIFY2(compared.err.contains("compared with " + kept.toUtf8()
                                   + ": 2 the same, 1 different, 0 missing, 0 extra\n"),
             compared.err.constData());
    QFile json(report);
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject counts =
        QJsonDocument::fromJson(json.readAll()).object()["compare"].toObject();
    QCOMPARE(counts["same"].toInt(), 2);
    QCOMPARE(counts["different"].toInt(), 1);

    // Nothing left out, and fewer messages than the replies kept: each
    // reply differs in MSH-7, and one is missing.
    const ProgramOutcome all =
        runSend({"--show", "none", "--compare", kept, "--ignore", "", after.target(),
                 folder->file(message("C1") + message("C2"))});
    QCOMPARE(all.status, 1);
    QVERIFY2(all.err.contains("message 1: MSH-7: ") && all.err.contains("message 1: MSH-10: ")
                 && all.err.contains(": 0 the same, 2 different, 1 missing, 0 extra\n"),
             all.err.constData());
    // More messages than replies kept: the fourth reply is extra.
    const ProgramOutcome more =
        runSend({"--show", "none", "--compare", kept, after.target(),
                 folder->file(message("C1") + message("C2") + message("C3") + message("C4"))});
    QCOMPARE(more.status, 1);
    QVERIFY2(more.err.contains("message 4: a reply came, and " + kept.toUtf8() + " has none for it (an extra reply)\n")
                 && more.err.contains(": 2 the same, 1 different, 0 missing, 1 extra\n"),
             more.err.constData());
    // Replies kept into the folder of an earlier run's, which --compare
    // would pair wrongly: refused before the run, the folder as it was.
    const ProgramOutcome again =
        runSend({"--show", "none", "-q", "--save-replies", kept, after.target(), messages});
    QCOMPARE(again.status, 2);
    QVERIFY2(again.err.startsWith("obrantis-send: --save-replies " + kept.toUtf8()
                                  + " holds 3 files already: "),
             again.err.constData());
    QCOMPARE(QDir(kept).entryList(QDir::Files).size(), 3);
    QCOMPARE(after.stop(), 0);
    // Nothing went: the nine messages are those of the three runs before.
    QVERIFY2(after.err.contains("\n9 messages: "), after.err.constData());
}

void TestListen::templatesFilledFromData_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("ids"); // PID-3 of each message, in order
    QTest::newRow("--data-once: a message a row, the file's in turn")
        << QStringList{"--data-once"} << QByteArray("A:101 B:102 A:103");
    QTest::newRow("rows start again")
        << QStringList{"-n", "2"} << QByteArray("A:101 B:102 A:103 B:101");
    QTest::newRow("--data-once ends the run sooner than -n")
        << QStringList{"--data-once", "-n", "5"} << QByteArray("A:101 B:102 A:103");
}

// Messages filled from a CSV file: each row once, or again and again.
void TestListen::templatesFilledFromData()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, ids);
    const QString data = folder->file(
        "patients.csv", "id,name\r\n101,\"DOE, JANE\"\r\n102,ROE\r\n103,\"O'NEIL|X\"\r\n");
    ListenProcess listener({"--show", "raw", "-q"});
    const ProgramOutcome sent =
        runSend(QStringList{"--show", "none", "--template", "--data", data} + options
                + QStringList{listener.target(),
                              folder->file("MSH|^~\\&|T|H|||${now}||ADT^A04|${control}|P|2.5\n"
                                           "PID|${seq}||A:${data:id}||${data:name}\n"
                                           "MSH|^~\\&|T|H|||${now}||ADT^A04|${control}|P|2.5\n"
                                           "PID|${seq}||B:${data:id}||${data:name}\n")});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QCOMPARE(listener.stop(), 0);
    QByteArray got;
    for (const QByteArray& segment : listener.out.split('\r'))
        if (segment.startsWith("PID|"))
            got += (got.isEmpty() ? "" : " ") + segment.split('|')[3];
    QCOMPARE(got, ids);
    // Values in the message's own separators; control IDs of their own.
    QVERIFY2(listener.out.contains("||DOE, JANE\r") && listener.out.contains("||O'NEIL\\F\\X\r"),
             listener.out.constData());
    QVERIFY2(listener.out.contains("-1|P|2.5\r") && listener.out.contains("-3|P|2.5\r"),
             listener.out.constData());
}

void TestListen::badRulesStopTheStart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("unknown action") << QStringList{"--rule", "* ANSWER"}
                                    << QByteArray("--rule 1: column 3: expected an action");
    QTest::newRow("missing rules file")
        << QStringList{"--rules", "/nonexistent/lab.rules"}
        << QByteArray("--rules /nonexistent/lab.rules: No such file or directory");
    QTest::newRow("missing reply") << QStringList{"--rule", "* reply /nonexistent/r.hl7"}
                                   << QByteArray("--rule 1: the reply /nonexistent/r.hl7: No such "
                                                 "file or directory");
    QTest::newRow("invalid without --validate")
        << QStringList{"--rule", "invalid AA"}
        << QByteArray("--rule 1: valid and invalid go with --validate");
    QTest::newRow("a profile without --validate")
        << QStringList{"--profile", "/nonexistent/site.txt"}
        << QByteArray("--profile goes with --validate");
    QTest::newRow("--validate of another word")
        << QStringList{"--validate=always"} << QByteArray("--validate takes nothing or =reject");
    QTest::newRow("--max-errors 0") << QStringList{"--validate", "--max-errors", "0"}
                                    << QByteArray("--max-errors takes a whole number from 1");
    QTest::newRow("a profile that is missing")
        << QStringList{"--validate", "--profile", "/nonexistent/site.txt"}
        << QByteArray("--profile /nonexistent/site.txt: No such file or directory");
    QTest::newRow("a bad line of a profile")
        << QStringList{"--validate", "--profile", "BAD"}
        << QByteArray("bad.txt:1:7: expected a check: required, forbidden");
}

// A bad rule ends the program before it listens, with status 2.
void TestListen::badRulesStopTheStart()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, said);
    options.replaceInStrings("BAD", folder->file("bad.txt", "PID-8 sometimes\n"));
    const ProgramOutcome listen = runProgram(
        Listen,
        options + (options.contains("--check-rules") ? QStringList() : QStringList{"127.0.0.1:0"}),
        {}, {.limitMs = 10000});
    QCOMPARE(listen.status, 2);
    const QByteArray err = listen.err;
    QVERIFY2(err.contains(said) && !err.contains("listening on"), err.constData());
}

void TestListen::validationAnswersWithFindings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("extra");    // MSH's fields past MSH-12
    QTest::addColumn<QByteArray>("codes");    // of a valid message, a bad date, two bad dates
    QTest::addColumn<QByteArrayList>("errs"); // how the answers' ERR segments begin, in order
    QTest::addColumn<QByteArray>("said");     // in the status line of the bad date
    QTest::addColumn<QByteArray>("summary");

    const QByteArray birth =
        "ERR||PID^1^7^1|102^Data type error^HL70357|E||||not a date and time YYYY";
    const QByteArray recorded =
        "ERR||EVN^1^2^1|102^Data type error^HL70357|E||||not a date and time YYYY";
    const QByteArray byRule =
        "ERR|||207^Application internal error^HL70357|E||||answered AR by rule";
    QTest::newRow("AE, an ERR a finding")
        << QStringList{"--validate"} << QByteArray() << QByteArray("AA AE AE")
        << QByteArrayList{birth, recorded, birth} << QByteArray("AE (invalid: 1 error)")
        << QByteArray("3 messages: 1 AA, 2 AE; 2 invalid;");
    QTest::newRow("AR with reject")
        << QStringList{"--validate=reject"} << QByteArray() << QByteArray("AA AR AR")
        << QByteArrayList{birth, recorded, birth} << QByteArray("AR (invalid: 1 error)")
        << QByteArray("3 messages: 1 AA, 2 AR; 2 invalid;");
    QTest::newRow("CE in enhanced mode")
        << QStringList{"--validate"} << QByteArray("|||AL|NE") << QByteArray("CA CE CE")
        << QByteArrayList{birth, recorded, birth} << QByteArray("CE (invalid: 1 error)")
        << QByteArray("3 messages: 1 CA, 2 CE; 2 invalid;");
    QTest::newRow("--max-errors 1: the first finding alone")
        << QStringList{"--validate", "--max-errors", "1"} << QByteArray() << QByteArray("AA AE AE")
        << QByteArrayList{birth, recorded} << QByteArray("AE (invalid: 1 error)")
        << QByteArray("2 invalid;");
    QTest::newRow("a rule answers AA whatever")
        << QStringList{"--validate", "--rule", "invalid AA", "--rule", "* AR"} << QByteArray()
        << QByteArray("AR AA AA") << QByteArrayList{byRule}
        << QByteArray("AA (invalid: 1 error; by --rule 1)")
        << QByteArray("3 messages: 2 AA, 1 AR; 2 invalid;");
    QTest::newRow("a rule for the valid, the check for the others")
        << QStringList{"--validate", "--rule", "valid,MSH-4=HOSP AR"} << QByteArray()
        << QByteArray("AR AE AE") << QByteArrayList{byRule, birth, recorded, birth}
        << QByteArray("AE (invalid: 1 error)") << QByteArray("2 invalid;");
    // The check's options, as obrantis-validate takes them.
    const QByteArray sex =
        "ERR||PID^1^8^1|103^Table value not found^HL70357|E||||F is not one of M,O,U";
    QTest::newRow("a profile's finding too")
        << QStringList{"--validate", "--profile", "PROFILE"} << QByteArray()
        << QByteArray("AE AE AE") << QByteArrayList{sex, birth, sex, recorded, birth, sex}
        << QByteArray("AE (invalid: 2 errors)") << QByteArray("3 invalid;");
    QTest::newRow("--allow a path")
        << QStringList{"--validate", "--allow", "PID-7"} << QByteArray() << QByteArray("AA AA AE")
        << QByteArrayList{recorded} << QByteArray("B1: AA\n") << QByteArray("1 invalid;");
    QTest::newRow("--warn a code: valid, with no ERR")
        << QStringList{"--validate", "--warn", "102"} << QByteArray() << QByteArray("AA AA AA")
        << QByteArrayList() << QByteArray("AA (valid: 1 warning)") << QByteArray("0 invalid;");
    // A fault goes first: its message is not checked.
    QTest::newRow("a fault before the check")
        << QStringList{"--validate", "--fault", "2:AR"} << QByteArray() << QByteArray("AA AR AE")
        << QByteArrayList{"ERR|||207^Application internal error^HL70357|E||||answered AR on "
                          "purpose (--fault 2:AR)",
                          recorded, birth}
        << QByteArray("AR\n") << QByteArray("3 messages: 1 AA, 1 AE, 1 AR; 1 invalid;");
}

// With --validate, an invalid message that no rule or fault decides is
// answered AE (CE, or AR with reject) with an ERR segment a finding,
// counted as invalid on the status line and in the summary.
void TestListen::validationAnswersWithFindings()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, codes);
    QFETCH(QByteArrayList, errs);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, summary);
    options.replaceInStrings("PROFILE", folder->file("site.txt", "PID-8 one-of M,O,U\n"));
    ListenProcess listener(options + QStringList{"--show", "none"});
    const QByteArray messages = admission("V1", "19800115", "20260102120000", extra)
                                + admission("B1", "1980-01-15", "20260102120000", extra)
                                + admission("B2", "1980-01-15", "yesterday", extra);
    const ProgramOutcome sent = runSend({"--show", "raw", "--accept", "AA,AE,AR,CA,CE,CR",
                                         listener.target(), folder->file(messages)});
    QCOMPARE(sent.status, 0);
    QByteArrayList got;
    for (const QByteArray& msa : msas(sent.out))
        got += msa.split('|').value(1);
    QCOMPARE(got.join(' '), codes);
    QByteArrayList found;
    for (const QByteArray& segment : sent.out.split('\r'))
        if (segment.startsWith("ERR|"))
            found += segment;
    QCOMPARE(found.size(), errs.size());
    for (qsizetype n = 0; n < found.size(); ++n)
        QVERIFY2(found[n].startsWith(errs[n]), found[n].constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.err.contains(": ADT^A01^ADT_A01 "
                                   + (said.startsWith("B1") ? said : "B1: " + said)),
             listener.err.constData());
    QVERIFY2(listener.err.contains(summary), listener.err.constData());
}

// An invalid message was received: it is kept with --save, as every
// message is, and answered AE once it is.
void TestListen::anInvalidMessageIsKept()
{
    ScratchFolder kept;
    ListenProcess listener({"--validate", "--save", kept.path(), "--show", "none"});
    const QByteArray bad = admission("B1", "1980-01-15");
    const ProgramOutcome sent =
        runSend({"--show", "raw", "--accept", "AE", listener.target(), folder->file(bad)});
    QCOMPARE(sent.status, 0);
    QVERIFY2(sent.out.contains("MSA|AE|B1\rERR||PID^1^7^1|102^"), sent.out.constData());
    QCOMPARE(listener.stop(), 0);
    const QStringList names = QDir(kept.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 1);
    QFile file(kept.path(names.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bad);
}

// --check-rules with --validate says what the check would answer, and
// with --with shows its ERR segments.
void TestListen::validationIsCheckedOnFiles()
{
    const ProgramOutcome check = runProgram(
        Listen, {"--validate", "--rule", "invalid,PID-8=M AA", "--check-rules", "--with", "-"},
        admission("V1") + admission("B1", "1980-01-15"), {.limitMs = 10000});
    QVERIFY2(check.status == 0, check.err.constData());
    QVERIFY2(check.out.startsWith("standard input message 1: no rule: AA\n"),
             check.out.constData());
    QVERIFY2(check.out.contains("standard input message 2: --validate: AE (invalid: 1 error)\n"),
             check.out.constData());
    QVERIFY2(check.out.contains("MSA|AE|B1␍\nERR||PID^1^7^1|102^Data type error^HL70357|E||||"),
             check.out.constData());
}

void TestListen::helpVersionAndUsage()
{
    const ProgramOptions quick{.limitMs = 5000};
    const ProgramOutcome version = runProgram(Listen, {"--version"}, {}, quick);
    QCOMPARE(version.out, QByteArray("obrantis-listen 1.0.0.0\n"));
    const ProgramOutcome help = runProgram(Listen, {"--help"}, {}, quick);
    QVERIFY(help.out.startsWith("Usage: obrantis-listen [options] "));
    // The old name of --stop-after is not offered.
    QVERIFY2(help.out.contains("--stop-after <N>") && !help.out.contains("--count"),
             help.out.constData());
    const ProgramOutcome wrong = runProgram(Listen, {"--fault", "2:explode", "6711"}, {}, quick);
    QCOMPARE(wrong.status, 2);
    QVERIFY(wrong.err.startsWith("obrantis-listen: --fault takes N:WHAT"));
    // Help that cannot be written is no success.
    const ProgramOutcome full =
        runProgram(Listen, {"--help"}, {}, {.outputFile = "/dev/full", .limitMs = 5000});
    QCOMPARE(full.status, 2);
    QCOMPARE(
        full.err,
        QByteArray("obrantis-listen: cannot write to standard output: No space left on device\n"));
}

void TestListen::textShownInItsCharacterSet_data()
{
    QTest::addColumn<QByteArray>("facility"); // MSH-4, which the answer's MSH-6 copies
    QTest::addColumn<QByteArray>("charset");  // MSH-18
    QTest::newRow("UTF-8, no MSH-18") << QByteArray("M\xC3\x9CNCHEN") << QByteArray();
    QTest::newRow("8859/1 as MSH-18 says") << QByteArray("M\xDCNCHEN") << QByteArray("8859/1");
}

// The default output of both programs shows a message's text in its
// character set: the listener the message, the sender the answer, which
// copies the facility.
void TestListen::textShownInItsCharacterSet()
{
    QFETCH(QByteArray, facility);
    QFETCH(QByteArray, charset);
    ListenProcess listener({"-q"});
    const QByteArray sent = "MSH|^~\\&|OBRANTIS|" + facility + "|LIS|T|20261215||ADT^A01|U1|P|2.5"
                            + (charset.isEmpty() ? QByteArray() : "||||||" + charset)
                            + "\rPID|1||U1||" + facility + "\r";
    const ProgramOutcome sender = runSend({"-q", listener.target(), folder->file(sent)});
    QVERIFY2(sender.status == 0, sender.err.constData());
    QCOMPARE(listener.stop(), 0);
    const QString shown = QString::fromUtf8(listener.out);
    QVERIFY2(shown.startsWith("MSH|^~\\&|OBRANTIS|MÜNCHEN|LIS|T|"), qPrintable(shown));
    QVERIFY2(shown.contains("\nPID|1||U1||MÜNCHEN␍\n"), qPrintable(shown));
    const QString answer = QString::fromUtf8(sender.out);
    QVERIFY2(answer.startsWith("MSH|^~\\&|LIS|T|OBRANTIS|MÜNCHEN|"), qPrintable(answer));
}

void TestListen::anAnswerIsInTheMessagesCharacterSet_data()
{
    QTest::addColumn<QStringList>("options");  // "REPLY" stands for the reply file
    QTest::addColumn<QByteArray>("charset");   // the message's MSH-18
    QTest::addColumn<QByteArrayList>("bytes"); // each in the answer's bytes
    QTest::addColumn<QString>("expect");       // what obrantis-send reads in it
    const QByteArray facility = "|KLINIKUM M\xDCNCHEN|";
    const QByteArray declared = "|P|2.5||||||8859/1\r";
    QTest::newRow("a rule's text in ERR-8, MSH-18 copied")
        << QStringList{"--rule", "PID-5.1=MÜLLER AE Patient MÜLLER gesperrt"}
        << QByteArray("8859/1")
        << QByteArrayList{facility, declared, "||||Patient M\xDCLLER gesperrt\r"}
        << "ERR-8=Patient MÜLLER gesperrt";
    QTest::newRow("a rule's text in MSA-3")
        << QStringList{"--rule", "* AA Grüß Gott"} << QByteArray("8859/1")
        << QByteArrayList{facility, declared, "MSA|AA|U1|Gr\xFC\xDF Gott\r"} << "MSA-3=Grüß Gott";
    QTest::newRow("--ack's answer carries the set")
        << QStringList{"--ack", "AE"} << QByteArray("8859/1")
        << QByteArrayList{facility, declared, "MSA|AE|U1\r"} << "MSH-6=KLINIKUM MÜNCHEN";
    QTest::newRow("8859/1 guessed from the bytes: no MSH-18 to copy")
        << QStringList{"--rule", "* AE Patient MÜLLER gesperrt"} << QByteArray()
        << QByteArrayList{facility, "|P|2.5\r", "||||Patient M\xDCLLER gesperrt\r"}
        << "ERR-8=Patient MÜLLER gesperrt";
    QTest::newRow("a reply template naming no set")
        << QStringList{"--rule", "* reply REPLY"} << QByteArray("8859/1")
        << QByteArrayList{facility, declared, "NTE|1||Befund f\xFCr M\xDCLLER\r"}
        << "NTE-3=Befund für MÜLLER";
}

// An answer is written in the character set of the message it answers,
// whatever the listener's own texts are in (UTF-8, from its command line):
// the bytes all of one set, which the sender reads right, and
// --check-rules --with shows right.
void TestListen::anAnswerIsInTheMessagesCharacterSet()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArrayList, bytes);
    QFETCH(QString, expect);
    const QString reply = folder->file(
        "reply.hl7", "MSH|^~\\&|LIS|T|${MSH-3}|${MSH-4}|${now}||ACK^A01|${control}|P|2.5\n"
                     "MSA|AA|${MSH-10}\nNTE|1||Befund für ${PID-5.1}\n");
    options.replaceInStrings("REPLY", reply);
    const QString sent =
        folder->file("MSH|^~\\&|OBRANTIS|KLINIKUM M\xDCNCHEN|LIS|T|20261215||ADT^A01|U1|P|2.5"
                     + (charset.isEmpty() ? QByteArray() : "||||||" + charset)
                     + "\rPID|1||U1||M\xDCLLER^ANNA\r");
    ListenProcess listener(options + QStringList{"-q", "--show", "none"});
    const ProgramOutcome raw = runSend(
        {"-q", "--show", "raw", "--accept", "AA,AE", "--expect", expect, listener.target(), sent});
    QVERIFY2(raw.status == 0, raw.err.constData());
    QCOMPARE(listener.stop(), 0);
    for (const QByteArray& part : bytes)
        QVERIFY2(raw.out.contains(part), raw.out.toPercentEncoding(" |^~\\&\r").constData());
    QVERIFY2(!raw.out.contains("\xC3"), raw.out.constData()); // no UTF-8 among them

    const ProgramOutcome preview = runProgram(
        Listen, options + QStringList{"--check-rules", "--with", sent}, {}, {.limitMs = 10000});
    QCOMPARE(preview.status, 0);
    const QString shown = QString::fromUtf8(preview.out);
    QVERIFY2(shown.contains("|KLINIKUM MÜNCHEN|") && shown.contains(expect.section('=', 1)),
             qPrintable(shown));
}

void TestListen::dataGoesIntoTheTemplatesCharacterSet_data()
{
    QTest::addColumn<QByteArray>("charset"); // the template's MSH-18
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("pid");  // PID-5 as the listener got it
    QTest::addColumn<QByteArray>("said"); // a warning of the sender's
    QTest::newRow("UTF-8 into 8859/1")
        << QByteArray("8859/1") << QByteArray("family,given\nMÜLLER,JÜRGEN\n")
        << QByteArray("M\xDCLLER^J\xDCRGEN") << QByteArray();
    QTest::newRow("with a byte-order mark")
        << QByteArray("8859/1") << QByteArray("\xEF\xBB\xBF") + "family,given\nMÜLLER,JÜRGEN\n"
        << QByteArray("M\xDCLLER^J\xDCRGEN") << QByteArray();
    QTest::newRow("UTF-8 into a template naming none: as it is")
        << QByteArray() << QByteArray("family,given\nMÜLLER,JÜRGEN\n")
        << QByteArray("M\xC3\x9CLLER^J\xC3\x9CRGEN") << QByteArray();
    QTest::newRow("a character 8859/1 cannot hold: '?', and said")
        << QByteArray("8859/1") << QByteArray("family,given\nMÜLLER,ŁUKASZ\n")
        << QByteArray("M\xDCLLER^?UKASZ")
        << QByteArray("tpl.hl7 message 1: row 1 of --data, column given, holds a character that "
                      "8859/1 cannot hold: it goes as '?'\n");
}

// obrantis-send --template: the CSV file's values (UTF-8) go out in the
// set the template's MSH-18 names, so that a rule of the listener on them
// holds.
void TestListen::dataGoesIntoTheTemplatesCharacterSet()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, pid);
    QFETCH(QByteArray, said);
    const QString data = folder->file("pts.csv", csv);
    const QString tpl =
        folder->file("tpl.hl7", "MSH|^~\\&|T|H|||${now}||ADT^A04|${control}|P|2.5"
                                    + (charset.isEmpty() ? QByteArray() : "||||||" + charset)
                                    + "\nPID|${seq}||1||${data:family}^${data:given}\n");
    ListenProcess listener({"-q", "--show", "raw", "--rule", "PID-5.1=MÜLLER AE found"});
    const ProgramOutcome sent = runSend({"-q", "--show", "none", "--accept", "AE", "--template",
                                         "--data", data, "-n", "1", listener.target(), tpl});
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY2(sent.err.contains(said) && sent.err.contains("warning") == !said.isEmpty(),
             sent.err.constData());
    QCOMPARE(listener.stop(), 0);
    QVERIFY2(listener.out.contains("\rPID|1||1||" + pid + "\r"), listener.out.constData());
}

// A --data file is UTF-8: one that is not is refused at start, with its
// line, before anything goes.
void TestListen::dataThatIsNotUtf8IsRefused()
{
    const QString data = folder->file("latin.csv", "family\nDOE\nM\xDCLLER\n");
    const QString tpl = folder->file("MSH|^~\\&|T|H|||${now}||ADT^A04|${control}|P|2.5\n"
                                     "PID|1||1||${data:family}\n");
    const ProgramOutcome sent = runSend({"--template", "--data", data, "127.0.0.1:9", tpl});
    QCOMPARE(sent.status, 2);
    QCOMPARE(sent.err, "obrantis-send: --data " + data.toUtf8()
                           + ": line 3 is not UTF-8 text; the file is read as UTF-8 (save it "
                             "so)\nTry 'obrantis-send --help' for more.\n");
}

QTEST_GUILESS_MAIN(TestListen)
#include "tst_listen.moc"
