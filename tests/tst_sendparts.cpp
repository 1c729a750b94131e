// The parts of obrantis-send that need no network: its command line, how a
// file becomes messages, the acknowledgement code of a reply, and frames
// gathered from reads.

#include "acknowledgement.h"
#include "framereader.h"
#include "messages.h"
#include "options.h"
#include "report.h"

#include <QTest>

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

std::vector<std::string> list(std::initializer_list<const char*> items)
{
    return {items.begin(), items.end()};
}

} // namespace

class TestSendParts : public QObject {
    Q_OBJECT
private slots:
    void messagesOfAFile_data();
    void messagesOfAFile();
    void filesThatAreNoMessages_data();
    void filesThatAreNoMessages();
    void acknowledgementCode_data();
    void acknowledgementCode();
    void framesFromReads_data();
    void framesFromReads();
    void commandLine_data();
    void commandLine();
    void badCommandLine_data();
    void badCommandLine();
    void percentiles();
};

void TestSendParts::messagesOfAFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::vector<std::string>>("messages");

    QTest::newRow("one message, LF")
        << QByteArray("MSH|^~\\&|A\nPID|1\n") << list({"MSH|^~\\&|A\rPID|1\r"});
    QTest::newRow("CR") << QByteArray("MSH|1\rPID|1\r") << list({"MSH|1\rPID|1\r"});
    QTest::newRow("CR LF") << QByteArray("MSH|1\r\nPID|1\r\n") << list({"MSH|1\rPID|1\r"});
    QTest::newRow("no break after the last segment")
        << QByteArray("MSH|1\nPID|1") << list({"MSH|1\rPID|1\r"});
    QTest::newRow("mixed breaks and empty lines dropped")
        << QByteArray("\n\r\nMSH|1\r\n\nPID|1\r\r\nOBX|1\n\n") << list({"MSH|1\rPID|1\rOBX|1\r"});
    QTest::newRow("three messages, each from its MSH")
        << QByteArray("MSH|1\nPID|1\nMSH|2\nMSH|3\nPID|3\n")
        << list({"MSH|1\rPID|1\r", "MSH|2\r", "MSH|3\rPID|3\r"});
    QTest::newRow("batch with file and batch envelopes")
        << QByteArray("FHS|^~\\&\rBHS|^~\\&\rMSH|1\rPID|1\rMSH|2\rBTS|2\rFTS|1\r")
        << list({"MSH|1\rPID|1\r", "MSH|2\r"});
    QTest::newRow("blanks within a segment stay")
        << QByteArray("MSH|1\nNTE|1||a  b \n") << list({"MSH|1\rNTE|1||a  b \r"});
    QTest::newRow("8-bit bytes stay")
        << QByteArray("MSH|1\nPID|\xC9\xFF\n") << list({"MSH|1\rPID|\xC9\xFF\r"});
}

void TestSendParts::messagesOfAFile()
{
    QFETCH(QByteArray, file);
    QFETCH(std::vector<std::string>, messages);
    const SplitMessages split = splitMessages(file.toStdString());
    QCOMPARE(split.problem, std::string());
    QCOMPARE(split.messages, messages);
}

void TestSendParts::filesThatAreNoMessages_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << QByteArray() << "no message: no segment begins with MSH";
    QTest::newRow("envelopes only")
        << QByteArray("FHS|1\nFTS|0\n") << "no message: no segment begins with MSH";
    QTest::newRow("a file with no MSH")
        << QByteArray("PID|1\nOBX|1\n") << "line 1: a segment before the first MSH";
    QTest::newRow("a segment before the first MSH, counted in lines")
        << QByteArray("FHS|1\r\n\r\nEVN|A01\r\nMSH|1\r\n")
        << "line 3: a segment before the first MSH";
}

void TestSendParts::filesThatAreNoMessages()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    const SplitMessages split = splitMessages(file.toStdString());
    QCOMPARE(QString::fromStdString(split.problem), problem);
    QVERIFY(split.messages.empty());
}

void TestSendParts::acknowledgementCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hasMsa");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("AA") << QByteArray("MSH|^~\\&|L\rMSA|AA|1\r") << true << QByteArray("AA")
                        << true;
    QTest::newRow("CA") << QByteArray("MSH|^~\\&|L\rMSA|CA|1\r") << true << QByteArray("CA")
                        << true;
    QTest::newRow("AE") << QByteArray("MSH|^~\\&|L\rMSA|AE|1\rERR|x\r") << true << QByteArray("AE")
                        << false;
    QTest::newRow("AR, LF breaks")
        << QByteArray("MSH|^~\\&|L\nMSA|AR|1\n") << true << QByteArray("AR") << false;
    QTest::newRow("CR LF breaks, no final break")
        << QByteArray("MSH|^~\\&|L\r\nMSA|CE|1") << true << QByteArray("CE") << false;
    QTest::newRow("the MSH's own separator")
        << QByteArray("MSH#^~\\&#L\rMSA#CR#1\r") << true << QByteArray("CR") << false;
    QTest::newRow("only MSA-1") << QByteArray("MSH|^~\\&\rMSA|AA\r") << true << QByteArray("AA")
                                << true;
    QTest::newRow("MSA with an empty first field")
        << QByteArray("MSH|^~\\&\rMSA||1\r") << true << QByteArray() << false;
    QTest::newRow("no MSA") << QByteArray("MSH|^~\\&|L\rPID|1\r") << false << QByteArray() << false;
    QTest::newRow("MSAX is another segment")
        << QByteArray("MSH|^~\\&\rMSAX|AA\r") << false << QByteArray() << false;
    QTest::newRow("empty reply") << QByteArray() << false << QByteArray() << false;
}

void TestSendParts::acknowledgementCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, hasMsa);
    QFETCH(QByteArray, code);
    QFETCH(bool, accepted);
    const std::optional<std::string> found = ::acknowledgementCode(reply.toStdString());
    QCOMPARE(found.has_value(), hasMsa);
    if (found) {
        QCOMPARE(QByteArray::fromStdString(*found), code);
        QCOMPARE(isAcceptance(*found), accepted);
    }
}

void TestSendParts::framesFromReads_data()
{
    QTest::addColumn<std::vector<std::string>>("reads");
    QTest::addColumn<std::vector<std::string>>("frames");
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<QByteArray>("pending");

    QTest::newRow("one frame in one read")
        << list({"\x0bMSA|AA\r\x1c\r"}) << list({"MSA|AA\r"}) << QByteArray() << QByteArray();
    QTest::newRow("one frame over three reads")
        << list({"\x0bMSA", "|AA\r\x1c", "\r"}) << list({"MSA|AA\r"}) << QByteArray()
        << QByteArray();
    QTest::newRow("a byte at a time")
        << list({"\x0b", "A", "\x1c", "\r"}) << list({"A"}) << QByteArray() << QByteArray();
    QTest::newRow("bytes before the start are stray")
        << list({"\r\nxy\x0b"
                 "A\x1c\r"})
        << list({"A"}) << QByteArray("\r\nxy") << QByteArray();
    QTest::newRow("two frames in one read") << list({"\x0b"
                                                     "A\x1c\r\x0b"
                                                     "B\x1c\r"})
                                            << list({"A", "B"}) << QByteArray() << QByteArray();
    QTest::newRow("a frame and the start of the next") << list({"\x0b"
                                                                "A\x1c\r\x0b"
                                                                "B"})
                                                       << list({"A"}) << QByteArray()
                                                       << QByteArray("\x0b"
                                                                     "B");
    QTest::newRow("a lone FS or CR inside is payload") << list({"\x0b"
                                                                "A\x1c"
                                                                "B\rC\x1c\r"})
                                                       << list({"A\x1c"
                                                                "B\rC"})
                                                       << QByteArray() << QByteArray();
    QTest::newRow("no start byte at all")
        << list({"garbage\r"}) << list({}) << QByteArray("garbage\r") << QByteArray();
}

void TestSendParts::framesFromReads()
{
    QFETCH(std::vector<std::string>, reads);
    QFETCH(std::vector<std::string>, frames);
    QFETCH(QByteArray, stray);
    QFETCH(QByteArray, pending);
    FrameReader reader;
    std::vector<std::string> got;
    std::string strayBytes;
    for (const std::string& read : reads) {
        reader.feed(read);
        while (const auto frame = reader.nextFrame(strayBytes))
            got.push_back(*frame);
    }
    QCOMPARE(got, frames);
    QCOMPARE(QByteArray::fromStdString(strayBytes), stray);
    QCOMPARE(QByteArray::fromStdString(reader.pending()), pending);
}

void TestSendParts::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("summary");

    // summary: raw keep-bytes idle timeout show repeat connections quiet files
    QTest::newRow("defaults") << QStringList{"127.0.0.1:6711"} << "127.0.0.1" << 6711
                              << "0 0 300 10 marks 1 1 0 -";
    QTest::newRow("files in order") << QStringList{"h:1", "a.hl7", "-", "b.hl7"} << "h" << 1
                                    << "0 0 300 10 marks 1 1 0 a.hl7,-,b.hl7";
    QTest::newRow("IPv6 in brackets")
        << QStringList{"[::1]:6711"} << "::1" << 6711 << "0 0 300 10 marks 1 1 0 -";
    QTest::newRow("every option") << QStringList{"--raw",     "--keep-bytes",
                                                 "--idle",    "50",
                                                 "--timeout", "0.5",
                                                 "--show",    "raw",
                                                 "-n",        "7",
                                                 "-c",        "4",
                                                 "-q",        "lis.example:2575",
                                                 "x"}
                                  << "lis.example" << 2575 << "1 1 50 0.5 raw 7 4 1 x";
    QTest::newRow("short options together")
        << QStringList{"-qn3", "h:9"} << "h" << 9 << "0 0 300 10 marks 3 1 1 -";
}

void TestSendParts::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, summary);
    const ParsedCommandLine parsed = parseCommandLine(QStringList{"obrantis-send"} + arguments);
    QCOMPARE(parsed.outcome, ParsedCommandLine::Run);
    const SendOptions& o = parsed.options;
    QCOMPARE(QString::fromStdString(o.host), host);
    QCOMPARE(int(o.port), port);
    QStringList files;
    for (const std::string& file : o.files)
        files << QString::fromStdString(file);
    const char* shows[] = {"marks", "raw", "none"};
    QCOMPARE(QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                 .arg(o.raw)
                 .arg(o.keepBytes)
                 .arg(o.idleMs)
                 .arg(o.timeoutSeconds)
                 .arg(shows[int(o.show)])
                 .arg(o.repeat)
                 .arg(o.connections)
                 .arg(o.quiet)
                 .arg(files.isEmpty() ? QString("-") : files.join(',')),
             summary);
}

void TestSendParts::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");
    QTest::newRow("nothing") << QStringList{} << "no HOST:PORT given";
    QTest::newRow("no port") << QStringList{"localhost"} << "'localhost' is not HOST:PORT";
    QTest::newRow("port 0") << QStringList{"h:0"}
                            << "the port must be a number from 1 to 65535, not '0'";
    QTest::newRow("port too high")
        << QStringList{"h:65536"} << "the port must be a number from 1 to 65535, not '65536'";
    QTest::newRow("port with letters")
        << QStringList{"h:67x"} << "the port must be a number from 1 to 65535, not '67x'";
    QTest::newRow("IPv6 without brackets")
        << QStringList{"::1:6711"} << "write an IPv6 address in brackets: [::1]:6711";
    QTest::newRow("no host") << QStringList{":6711"} << "':6711' names no host";
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate", "h:1"} << "Unknown option 'frobnicate'.";
    QTest::newRow("show what") << QStringList{"--show", "hex", "h:1"}
                               << "--show takes marks, raw or none, not 'hex'";
    QTest::newRow("timeout zero") << QStringList{"-t", "0", "h:1"}
                                  << "--timeout takes seconds above 0, up to 86400, not '0'";
    QTest::newRow("negative repeat")
        << QStringList{"-n", "-1", "h:1"} << "--repeat takes a whole number from 1 up, not '-1'";
    QTest::newRow("too many connections")
        << QStringList{"-c", "1001", "h:1"}
        << "--connections takes a whole number from 1 to 1000, not '1001'";
    QTest::newRow("a TLS option without --tls")
        << QStringList{"--ca", "ca.pem", "h:1"} << "--ca goes with --tls";
    QTest::newRow("insecure without --tls")
        << QStringList{"--insecure", "h:1"} << "--insecure goes with --tls";
    QTest::newRow("a key without a certificate")
        << QStringList{"--tls", "--key", "k.pem", "h:1"} << "--key goes with --cert";
    QTest::newRow("idle not a number") << QStringList{"--idle", "1s", "h:1"}
                                       << "--idle takes milliseconds from 1 to 3600000, not '1s'";
}

void TestSendParts::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    const ParsedCommandLine parsed = parseCommandLine(QStringList{"obrantis-send"} + arguments);
    QCOMPARE(parsed.outcome, ParsedCommandLine::UsageError);
    QCOMPARE(QString::fromStdString(parsed.text), problem);
}

void TestSendParts::percentiles()
{
    // Round trips of 1 to 100 ms in a shuffled order: nearest rank.
    RunReport report;
    for (int i = 0; i < 100; ++i) {
        report.noteSent();
        report.noteReply(i % 10 == 0 ? "AE" : "AA", std::chrono::milliseconds((i * 37) % 100 + 1));
    }
    QCOMPARE(report.percentile(0.5), std::chrono::milliseconds(50));
    QCOMPARE(report.percentile(0.9), std::chrono::milliseconds(90));
    QCOMPARE(report.percentile(0.99), std::chrono::milliseconds(99));
    QCOMPARE(report.longest(), std::chrono::milliseconds(100));
    QCOMPARE(report.refusals(), 10);
    const std::string summary = report.summary(std::chrono::seconds(2));
    QCOMPARE(QString::fromStdString(summary),
             QString("100 messages sent, 100 replies: 10 AE, 90 AA; 2.00 s, 50.0 messages/s\n"
                     "round trip: median 50.0 ms, 90th 90.0 ms, 99th 99.0 ms, max 100.0 ms\n"));
}

QTEST_GUILESS_MAIN(TestSendParts)
#include "tst_sendparts.moc"
