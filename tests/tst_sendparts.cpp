// The parts of obrantis-send that need no network: its command line, how a
// file becomes messages, what a reply acknowledges, and the tally of a run.

#include "acknowledgement.h"
#include "console.h"
#include "csv.h"
#include "expect.h"
#include "histogram.h"
#include "messagereader.h"
#include "options.h"
#include "outgoing.h"
#include "report.h"
#include "sharing.h"
#include "tally.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::function<int(std::size_t, std::int64_t)>)
Q_DECLARE_METATYPE(std::vector<LatencyHistogram::Bucket>)

namespace {

std::vector<std::string> list(std::initializer_list<const char*> items)
{
    return {items.begin(), items.end()};
}

} // namespace

class TestSendParts : public QObject {
    Q_OBJECT
private slots:
    void csvFiles_data();
    void csvFiles();
    void badCsvFiles_data();
    void badCsvFiles();
    void templateValues();
    void badTemplates_data();
    void badTemplates();
    void expectations_data();
    void expectations();
    void badExpectations_data();
    void badExpectations();
    void expectationsReadTextAsInspectDoes_data();
    void expectationsReadTextAsInspectDoes();
    void expectationsOfSegmentsNoVersionDefines_data();
    void expectationsOfSegmentsNoVersionDefines();
    void messagesOfAFile_data();
    void messagesOfAFile();
    void filesThatAreNoMessages_data();
    void filesThatAreNoMessages();
    void acknowledgement_data();
    void acknowledgement();
    void messageOnTheWire_data();
    void messageOnTheWire();
    void commandLine_data();
    void commandLine();
    void badCommandLine_data();
    void badCommandLine();
    void histogramWithinOnePercent_data();
    void histogramWithinOnePercent();
    void tallyAndSummary();
    void mergedHistogramsAreExact_data();
    void mergedHistogramsAreExact();
    void bucketsOfAnotherLayout_data();
    void bucketsOfAnotherLayout();
    void aReportReadBackIsTheSameReport();
    void sharingOfThreads_data();
    void sharingOfThreads();
    void everyReportKeyIsInTheManual();
    void textShownInItsCharacterSet_data();
    void textShownInItsCharacterSet();
    void ignoredPathsAddUp_data();
    void ignoredPathsAddUp();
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
    QTest::newRow("a UTF-8 byte-order mark skipped")
        << QByteArray("\xEF\xBB\xBFMSH|1\r\nPID|1\r\n") << list({"MSH|1\rPID|1\r"});
    QTest::newRow("a segment before the first MSH is no message's")
        << QByteArray("FHS|1\r\n\r\nEVN|A01\r\nMSH|1\r\n") << list({"MSH|1\r"});
    QTest::newRow("a line that is no segment stays where it is")
        << QByteArray("MSH|1\n  indented\nPID|1\n") << list({"MSH|1\r  indented\rPID|1\r"});
    // mllp_send's own input: frames one after another, or a line apart.
    QTest::newRow("a capture of MLLP frames, read frame by frame")
        << QByteArray("\x0bMSH|1\rPID|1\r\x1c\r\x0bMSH|2\r\x1c\r\n\x0bMSH|3\rPID|3\x1c\r")
        << list({"MSH|1\rPID|1\r", "MSH|2\r", "MSH|3\rPID|3\r"});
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
    QTest::newRow("empty") << QByteArray() << "an empty file";
    QTest::newRow("envelopes only")
        << QByteArray("FHS|1\nFTS|0\n") << "no message: no segment begins with MSH";
    QTest::newRow("a file with no MSH")
        << QByteArray("PID|1\nOBX|1\n") << "no message: no segment begins with MSH";
}

void TestSendParts::filesThatAreNoMessages()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    const SplitMessages split = splitMessages(file.toStdString());
    QCOMPARE(QString::fromStdString(split.problem), problem);
    QVERIFY(split.messages.empty());
}

void TestSendParts::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hasMsa");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("controlId");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("AA") << QByteArray("MSH|^~\\&|L\rMSA|AA|1\r") << true << QByteArray("AA")
                        << QByteArray("1") << true;
    QTest::newRow("CA") << QByteArray("MSH|^~\\&|L\rMSA|CA|M7|text\r") << true << QByteArray("CA")
                        << QByteArray("M7") << true;
    QTest::newRow("AE") << QByteArray("MSH|^~\\&|L\rMSA|AE|1\rERR|x\r") << true << QByteArray("AE")
                        << QByteArray("1") << false;
    QTest::newRow("AR, LF breaks") << QByteArray("MSH|^~\\&|L\nMSA|AR|1\n") << true
                                   << QByteArray("AR") << QByteArray("1") << false;
    QTest::newRow("CR LF breaks, no final break") << QByteArray("MSH|^~\\&|L\r\nMSA|CE|1") << true
                                                  << QByteArray("CE") << QByteArray("1") << false;
    QTest::newRow("the MSH's own separator") << QByteArray("MSH#^~\\&#L\rMSA#CR#9|9\r") << true
                                             << QByteArray("CR") << QByteArray("9|9") << false;
    QTest::newRow("only MSA-1") << QByteArray("MSH|^~\\&\rMSA|AA\r") << true << QByteArray("AA")
                                << QByteArray() << true;
    QTest::newRow("MSA with an empty first field")
        << QByteArray("MSH|^~\\&\rMSA||1\r") << true << QByteArray() << QByteArray("1") << false;
    QTest::newRow("no MSA") << QByteArray("MSH|^~\\&|L\rPID|1\r") << false << QByteArray()
                            << QByteArray() << false;
    QTest::newRow("MSAX is another segment")
        << QByteArray("MSH|^~\\&\rMSAX|AA\r") << false << QByteArray() << QByteArray() << false;
    QTest::newRow("empty reply") << QByteArray() << false << QByteArray() << QByteArray() << false;
}

void TestSendParts::acknowledgement()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, hasMsa);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, controlId);
    QFETCH(bool, accepted);
    std::string problem;
    const std::string bytes = reply.toStdString();
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    const std::optional<Acknowledgement> found = view ? readAcknowledgement(*view) : std::nullopt;
    QCOMPARE(found.has_value(), hasMsa);
    if (found) {
        QCOMPARE(QByteArray::fromStdString(std::string(found->code)), code);
        QCOMPARE(QByteArray::fromStdString(std::string(found->controlId)), controlId);
    }
    QCOMPARE(judgeReply(view ? &*view : nullptr, {}).accepted, accepted);
}

void TestSendParts::messageOnTheWire_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("number"); // with --unique-ids; 0 without
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("controlId");

    const QByteArray adt = "MSH|^~\\&|A|B|C|D|20261215||ADT^A01|X1|P|2.5\rPID|1\r";
    QTest::newRow("framed as it is")
        << adt << false << 0 << "\x0b" + adt + "\x1c\r" << QByteArray("X1");
    QTest::newRow("raw as it is") << adt << true << 0 << adt << QByteArray("X1");
    QTest::newRow("an ID and a time of its own")
        << adt << false << 37
        << QByteArray("\x0bMSH|^~\\&|A|B|C|D|20261216||ADT^A01|X1-11|P|2.5\rPID|1\r\x1c\r")
        << QByteArray("X1-11");
    QTest::newRow("a header short of MSH-10 gets one")
        << QByteArray("MSH|^~\\&|A\rPID|1\r") << true << 1
        << QByteArray("MSH|^~\\&|A||||20261216|||1\rPID|1\r") << QByteArray("1");
    QTest::newRow("a long ID cut to twenty characters")
        << QByteArray("MSH|^~\\&|||||1||ADT|ABCDEFGHIJKLMNOPQRSTUVWXYZ\r") << true << 1
        << QByteArray("MSH|^~\\&|||||20261216||ADT|ABCDEFGHIJKLMNOPQR-1\r")
        << QByteArray("ABCDEFGHIJKLMNOPQR-1");
    QTest::newRow("a mark that is none of its separators")
        << QByteArray("MSH|^-\\&|||||1||ADT|X1\r") << true << 11
        << QByteArray("MSH|^-\\&|||||20261216||ADT|X1.B\r") << QByteArray("X1.B");
    QTest::newRow("no header: as it is")
        << QByteArray("PID|1\r") << true << 5 << QByteArray("PID|1\r") << QByteArray();
}

void TestSendParts::messageOnTheWire()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, raw);
    QFETCH(int, number);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, controlId);
    const Outgoing prepared = prepareOutgoing(message.toStdString(), number > 0);
    std::string sent = "what the last message left";
    std::string id = prepared.controlId;
    if (number > 0 && prepared.stampable) {
        id = uniqueControlId(prepared, number);
        composeOutgoing(prepared, raw, "20261216", id, sent);
    } else {
        composeOutgoing(prepared, raw, {}, {}, sent);
    }
    QCOMPARE(QByteArray::fromStdString(sent), wire);
    QCOMPARE(QByteArray::fromStdString(id), controlId);
}

void TestSendParts::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("summary");

    // summary: raw keep-bytes idle timeout show repeat connections quiet files threads
    QTest::newRow("defaults") << QStringList{"127.0.0.1:6711"} << "127.0.0.1" << 6711
                              << "0 0 300 10 marks 1 1 0 - 0";
    QTest::newRow("files in order") << QStringList{"h:1", "a.hl7", "-", "b.hl7"} << "h" << 1
                                    << "0 0 300 10 marks 1 1 0 a.hl7,-,b.hl7 0";
    QTest::newRow("IPv6 in brackets")
        << QStringList{"[::1]:6711"} << "::1" << 6711 << "0 0 300 10 marks 1 1 0 - 0";
    QTest::newRow("every option") << QStringList{"--raw",     "--keep-bytes",
                                                 "--idle",    "50",
                                                 "--timeout", "0.5",
                                                 "--show",    "raw",
                                                 "-n",        "7",
                                                 "-c",        "4",
                                                 "-q",        "--threads",
                                                 "2",         "lis.example:2575",
                                                 "x"}
                                  << "lis.example" << 2575 << "1 1 50 0.5 raw 7 4 1 x 2";
    QTest::newRow("durations with units") << QStringList{"--idle", "2s", "-t", "1500ms", "h:1"}
                                          << "h" << 1 << "0 0 2000 1.5 marks 1 1 0 - 0";
    QTest::newRow("short options together")
        << QStringList{"-qn3", "h:9"} << "h" << 9 << "0 0 300 10 marks 3 1 1 - 0";
    QTest::newRow("switches together, then a value")
        << QStringList{"-qvc2", "h:9"} << "h" << 9 << "0 0 300 10 marks 1 2 1 - 0";
    QTest::newRow("a short option's value joined, another's apart")
        << QStringList{"-n5", "-t", "2", "h:9"} << "h" << 9 << "0 0 300 2 marks 5 1 0 - 0";
    QTest::newRow("a value that begins with a dash is no option")
        << QStringList{"--report", "-data", "h:9"} << "h" << 9 << "0 0 300 10 marks 1 1 0 - 0";
}

void TestSendParts::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, summary);
    const ParsedCommandLine<SendOptions> parsed =
        parseSendCommandLine(QStringList{"obrantis-send"} + arguments);
    QCOMPARE(parsed.outcome, CommandOutcome::Run);
    const SendOptions& o = parsed.options;
    QCOMPARE(QString::fromStdString(o.host), host);
    QCOMPARE(int(o.port), port);
    QStringList files;
    for (const std::string& file : o.files)
        files << QString::fromStdString(file);
    const char* shows[] = {"marks", "raw", "none"};
    QCOMPARE(QString("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                 .arg(o.raw)
                 .arg(o.keepBytes)
                 .arg(o.idleMs)
                 .arg(o.timeoutSeconds)
                 .arg(shows[int(o.show)])
                 .arg(o.repeat)
                 .arg(o.connections)
                 .arg(o.quiet)
                 .arg(files.isEmpty() ? QString("-") : files.join(','))
                 .arg(o.threads),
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
    QTest::newRow("an option without its value takes the address as it")
        << QStringList{"-n", "127.0.0.1:6711", "a.hl7"}
        << "--repeat takes a whole number from 1 up, not '127.0.0.1:6711'";
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate", "h:1"} << "unknown option '--frobnicate'";
    QTest::newRow("an unknown option a letter away from one")
        << QStringList{"--verbos", "h:1"} << "unknown option '--verbos': did you mean --verbose?";
    QTest::newRow("an unknown option two letters swapped")
        << QStringList{"--rpeaet", "h:1"} << "unknown option '--rpeaet': did you mean --repeat?";
    QTest::newRow("the beginning of one option")
        << QStringList{"--tim", "h:1"} << "unknown option '--tim': did you mean --timeout?";
    QTest::newRow("the beginning of two options, nearer one")
        << QStringList{"--dat", "h:1"} << "unknown option '--dat': did you mean --data?";
    QTest::newRow("the beginning of two options, near neither")
        << QStringList{"--co", "h:1"} << "unknown option '--co'";
    QTest::newRow("a long option after one dash, not its letters")
        << QStringList{"-data", "x.csv", "h:1"} << "-data: did you mean --data?";
    QTest::newRow("a long option after one dash, not a letter and its value")
        << QStringList{"-timeout", "5", "h:1"} << "-timeout: did you mean --timeout?";
    QTest::newRow("a long option after one dash, with its value")
        << QStringList{"-repeat=2", "h:1"} << "-repeat: did you mean --repeat?";
    QTest::newRow("a mistyped long option after one dash")
        << QStringList{"-verbos", "h:1"} << "unknown option '-verbos': did you mean --verbose?";
    QTest::newRow("a word after one dash that names nothing")
        << QStringList{"-frobnicate", "h:1"} << "unknown option '-frobnicate'";
    QTest::newRow("a value missing, in the programs' words")
        << QStringList{"h:1", "--show"} << "missing value after '--show'";
    QTest::newRow("a value given to a switch")
        << QStringList{"--quiet=yes", "h:1"} << "unexpected value after '--quiet'";
    QTest::newRow("show what") << QStringList{"--show", "hex", "h:1"}
                               << "--show takes marks, raw or none, not 'hex'";
    QTest::newRow("timeout zero") << QStringList{
        "-t", "0",
        "h:1"} << "--timeout takes seconds above 0, up to 86400 (or 500ms, 2m, 1h), not '0'";
    QTest::newRow("negative repeat")
        << QStringList{"-n", "-1", "h:1"} << "--repeat takes a whole number from 1 up, not '-1'";
    QTest::newRow("a sequence from 0")
        << QStringList{"--seq-start", "0", "h:1"}
        << "--seq-start takes a whole number from 1 up, not '0'";
    QTest::newRow("a merge with nothing to merge")
        << QStringList{"--merge", "--report", "m.json"} << "--merge takes the reports to add up";
    QTest::newRow("a merge with an option of a run, short")
        << QStringList{"--merge", "-c", "2", "a.json"}
        << "--merge adds up reports: -c is an option of a run";
    QTest::newRow("a merge with an option of a run, long")
        << QStringList{"--merge", "a.json", "--rate", "5"}
        << "--merge adds up reports: --rate is an option of a run";
    QTest::newRow("too many connections")
        << QStringList{"-c", "1001", "h:1"}
        << "--connections takes a whole number from 1 to 1000, not '1001'";
    QTest::newRow("a unit it does not know")
        << QStringList{"--duration", "1d", "h:1"}
        << "--duration takes seconds above 0, up to 31 days (or 90s, 5m, 2h), not '1d'";
    QTest::newRow("an unknown short option among others")
        << QStringList{"-qz", "h:1"} << "unknown option '-z'";
    QTest::newRow("no threads") << QStringList{"--threads", "0", "h:1"}
                                << "--threads takes a whole number from 1 to 64, not '0'";
    QTest::newRow("a TLS option without --tls")
        << QStringList{"--ca", "ca.pem", "h:1"} << "--ca goes with --tls";
    QTest::newRow("insecure without --tls")
        << QStringList{"--insecure", "h:1"} << "--insecure goes with --tls";
    QTest::newRow("a key without a certificate")
        << QStringList{"--tls", "--key", "k.pem", "h:1"} << "--key goes with --cert";
    QTest::newRow("idle not a number")
        << QStringList{"--idle", "soon", "h:1"}
        << "--idle takes milliseconds from 1 to 3600000 (or 2s, 1m), not 'soon'";
    QTest::newRow("data without a template")
        << QStringList{"--data", "x.csv", "h:1"} << "--data fills templates: give --template too";
    QTest::newRow("a data file that is missing")
        << QStringList{"--template", "--data", "/nonexistent/x.csv", "h:1"}
        << "--data /nonexistent/x.csv: No such file or directory";
    QTest::newRow("data once without data")
        << QStringList{"--data-once", "h:1"} << "--data-once goes with --data";
    QTest::newRow("a template with unique IDs")
        << QStringList{"--template", "--unique-ids", "h:1"}
        << "--unique-ids does not go with --template: a template gives each message its own "
           "control ID and time with ${control} and ${now}";
    QTest::newRow("replace without a folder to keep")
        << QStringList{"--replace", "--compare", "before", "h:1"}
        << "--replace goes with --save-replies or --save-sent";
    QTest::newRow("accept a code that is none")
        << QStringList{"--accept", "AA,OK", "h:1"}
        << "--accept takes acknowledgement codes: AA, AE, AR, CA, CE or CR, not 'OK'";
    QTest::newRow("accept nothing")
        << QStringList{"--accept", "", "h:1"}
        << "--accept takes acknowledgement codes: AA, AE, AR, CA, CE or CR, not ''";
    QTest::newRow("an expectation of nothing")
        << QStringList{"--expect", "*", "h:1"}
        << "--expect '*' expects nothing: PATH=VALUE, PATH!=VALUE, PATH~REGEX or PATH~*REGEX";
}

void TestSendParts::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    const ParsedCommandLine<SendOptions> parsed =
        parseSendCommandLine(QStringList{"obrantis-send"} + arguments);
    QCOMPARE(parsed.outcome, CommandOutcome::UsageError);
    QCOMPARE(QString::fromStdString(parsed.text), problem);
}

void TestSendParts::histogramWithinOnePercent_data()
{
    QTest::addColumn<qint64>("nanoseconds");
    QTest::newRow("1 ns") << qint64(1);
    QTest::newRow("255 ns, still exact") << qint64(255);
    QTest::newRow("1 us") << qint64(1000);
    QTest::newRow("37 us") << qint64(37'123);
    QTest::newRow("1 ms") << qint64(1'000'000);
    QTest::newRow("999 ms") << qint64(999'999'999);
    QTest::newRow("1 hour") << qint64(3'600'000'000'000);
}

void TestSendParts::histogramWithinOnePercent()
{
    // Two values in one bucket or near it: each percentile within 1% of
    // the value of its rank.
    QFETCH(qint64, nanoseconds);
    LatencyHistogram histogram;
    const qint64 other = nanoseconds + nanoseconds / 200;
    histogram.record(std::chrono::nanoseconds(nanoseconds));
    histogram.record(std::chrono::nanoseconds(other));
    const auto within = [](std::chrono::nanoseconds got, qint64 wanted) {
        return std::abs(double(got.count() - wanted)) <= 0.01 * double(wanted);
    };
    QVERIFY(within(histogram.percentile(0.5), nanoseconds));
    QVERIFY(within(histogram.percentile(1.0), other));
    QCOMPARE(histogram.largest().count(), other);
    QCOMPARE(histogram.count(), 2);
}

void TestSendParts::tallyAndSummary()
{
    // Round trips of 1 to 100 ms in a shuffled order, in two tallies as
    // two workers keep them: nearest rank over both, each time the middle of
    // its bucket (within 0.4%), the largest exact.
    // The last reply comes 2 s after the schedule's start: 50 a second, the
    // one rate the summary gives.
    Tally first, second;
    const Tally::TimePoint start = Tally::TimePoint() + std::chrono::hours(1);
    std::string problem;
    const std::optional<MessageView> refused = MessageView::read("MSH|^~\\&\rMSA|AE|1\r", problem);
    const std::optional<MessageView> taken = MessageView::read("MSH|^~\\&\rMSA|AA|1\r", problem);
    for (int i = 0; i < 100; ++i) {
        Tally& tally = i % 3 ? first : second;
        tally.noteSent();
        const auto time = std::chrono::milliseconds((i * 37) % 100 + 1);
        tally.noteReply(judgeReply(i % 10 == 0 ? &*refused : &*taken, {}), time, time,
                        start + std::chrono::milliseconds(20 * (i + 1)));
    }
    Tally all;
    all.merge(first);
    all.merge(second);
    const LatencyHistogram& times = all.fromSending();
    const auto ms = [](std::chrono::nanoseconds d) { return std::lround(d.count() / 1e6); };
    QCOMPARE(ms(times.percentile(0.5)), 50);
    QCOMPARE(ms(times.percentile(0.9)), 90);
    QCOMPARE(ms(times.percentile(0.99)), 99);
    QCOMPARE(times.largest(), std::chrono::milliseconds(100));
    QCOMPARE(all.refusals(), 10);
    QCOMPARE(all.sent(), 100);
    const std::string summary = all.summary(std::chrono::milliseconds(2500), all.rateFrom(start));
    QVERIFY2(QString::fromStdString(summary).startsWith(
                 "100 messages sent, 100 replies: 90 AA, 10 AE; 2.50 s, 50.0 messages/s\n"
                 "round trip: median 49.9 ms, 90th 89.9 ms, 99th 98.8 ms, max 100.0 ms\n"),
             summary.c_str());
    // Cut short at 4 s by a failure or a signal: the rate counts the time
    // spent waiting for what never came.
    const std::string cut = all.summary(std::chrono::milliseconds(4100),
                                        all.rateFrom(start, start + std::chrono::seconds(4)));
    QVERIFY2(QString::fromStdString(cut).contains("; 4.10 s, 25.0 messages/s\n"), cut.c_str());
    QCOMPARE(all.rateFrom(start, start + std::chrono::seconds(4)), 25.0);
}

namespace {

// Latencies over every size a run meets, a few of each power of ten from a
// nanosecond to an hour, and the edges of the exact buckets.
std::vector<std::int64_t> latencies()
{
    std::vector<std::int64_t> values{0, 1, 255, 256, 257, 511, 512, 3'600'000'000'000};
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> exponent(0, std::log(3.6e12));
    for (int i = 0; i < 5000; ++i)
        values.push_back(std::int64_t(std::exp(exponent(random))));
    return values;
}

// A run's facts for a report of a tally alone: one run, no times.
RunFacts factsOfOneRun()
{
    RunFacts facts;
    facts.runs = {RunFacts::Span{}};
    return facts;
}

} // namespace

void TestSendParts::mergedHistogramsAreExact_data()
{
    // Which of three runs records the i-th latency, of the value v.
    QTest::addColumn<std::function<int(std::size_t, std::int64_t)>>("split");
    using Split = std::function<int(std::size_t, std::int64_t)>;
    QTest::newRow("in turn") << Split([](std::size_t i, std::int64_t) { return int(i % 3); });
    QTest::newRow("in thirds, one after another")
        << Split([](std::size_t i, std::int64_t) { return int(i * 3 / 5008); });
    QTest::newRow("by size: each run its own range of buckets")
        << Split([](std::size_t, std::int64_t v) {
               return v < 10'000 ? 0 : v < 1'000'000 ? 1 : 2;
           });
    QTest::newRow("all in one, two runs without a reply")
        << Split([](std::size_t, std::int64_t) { return 1; });
    QTest::newRow("the largest alone in a run")
        << Split([](std::size_t, std::int64_t v) { return v == 3'600'000'000'000 ? 2 : 0; });
}

// Three runs' histograms, added directly and through their reports, are
// the histogram of one run that recorded every latency: the same buckets,
// smallest and largest, and so the same percentiles.
void TestSendParts::mergedHistogramsAreExact()
{
    QFETCH(std::function<int(std::size_t, std::int64_t)>, split);
    const std::vector<std::int64_t> values = latencies();
    LatencyHistogram one;
    Tally parts[3];
    const Verdict accepted{"AA", true, false, {}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::chrono::nanoseconds latency(values[i]);
        one.record(latency);
        Tally& part = parts[split(i, values[i])];
        part.noteSent();
        part.noteReply(accepted, latency, latency, {});
    }
    LatencyHistogram added;
    Tally fromReports;
    for (const Tally& part : parts) {
        added.merge(part.fromSending());
        RunFacts facts;
        const auto read = std::make_unique<Tally>();
        std::string problem;
        QVERIFY2(readReport(reportJson(factsOfOneRun(), part), facts, *read, problem),
                 problem.c_str());
        fromReports.merge(*read);
    }
    QVERIFY(added == one);
    QVERIFY(fromReports.fromSending() == one);
    QVERIFY(fromReports.fromDue() == one);
    for (const double fraction : {0.0, 0.5, 0.9, 0.99, 0.999, 1.0})
        QCOMPARE(fromReports.fromSending().percentile(fraction), one.percentile(fraction));
    QCOMPARE(fromReports.fromSending().largest(), one.largest());
    QCOMPARE(fromReports.replies(), qint64(values.size()));
}

void TestSendParts::bucketsOfAnotherLayout_data()
{
    QTest::addColumn<std::vector<LatencyHistogram::Bucket>>("buckets");
    QTest::addColumn<qint64>("smallest");
    QTest::addColumn<qint64>("largest");
    QTest::addColumn<QString>("problem");
    using Buckets = std::vector<LatencyHistogram::Bucket>;
    QTest::newRow("a value inside a bucket, not its lowest")
        << Buckets{{257, 1}} << qint64(257) << qint64(257) << "no bucket begins at 257";
    QTest::newRow("a bucket twice")
        << Buckets{{300, 1}, {300, 2}} << qint64(300) << qint64(301)
        << "the bucket at 300 is out of order";
    QTest::newRow("out of order")
        << Buckets{{1024, 1}, {512, 1}} << qint64(512) << qint64(1024)
        << "the bucket at 512 is out of order";
    QTest::newRow("an empty bucket listed")
        << Buckets{{12, 0}} << qint64(12) << qint64(12) << "the bucket at 12 has a count of 0";
    QTest::newRow("the smallest below the first bucket")
        << Buckets{{40, 1}, {50, 1}} << qint64(39) << qint64(50)
        << "the smallest and largest (39, 50) are not in the first and last bucket";
    QTest::newRow("the largest past the last bucket")
        << Buckets{{256, 1}, {258, 1}} << qint64(256) << qint64(260)
        << "the smallest and largest (256, 260) are not in the first and last bucket";
}

// Buckets from elsewhere are taken only as this layout's: anything else
// would add counts of different ranges together.
void TestSendParts::bucketsOfAnotherLayout()
{
    QFETCH(std::vector<LatencyHistogram::Bucket>, buckets);
    QFETCH(qint64, smallest);
    QFETCH(qint64, largest);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!LatencyHistogram::fromBuckets(buckets, std::uint64_t(smallest),
                                           std::uint64_t(largest), said));
    QCOMPARE(QString::fromStdString(said), problem);
}

// Every key that a merge reads is read as it was written: a report read
// back and written again is the same report, to the byte.
void TestSendParts::aReportReadBackIsTheSameReport()
{
    Tally tally;
    std::string problem;
    const std::optional<MessageView> refused = MessageView::read("MSH|^~\\&\rMSA|AE|9\r", problem);
    for (int i = 0; i < 7; ++i)
        tally.noteSent();
    for (int i = 1; i <= 5; ++i)
        tally.noteReply(judgeReply(i % 2 ? &*refused : nullptr, "1"),
                        std::chrono::microseconds(i * 70), std::chrono::microseconds(i * 30), {});
    tally.noteNoAnswerAsked({});
    tally.noteLost(Tally::Lost::Close);
    for (int i = 0; i < 2; ++i)
        tally.noteLost(Tally::Lost::Reset);
    for (int i = 0; i < 3; ++i)
        tally.noteLost(Tally::Lost::Timeout);
    tally.noteReconnection();
    tally.noteReplyTooMany();
    tally.noteExpectations(0b01);
    tally.noteExpectations(0b11);
    tally.noteExpectations(0);
    tally.noteCompared(true);
    tally.noteCompared(false);
    tally.noteExtra();
    RunFacts written;
    written.version = "9.9";
    written.started = RunFacts::WallTime(std::chrono::milliseconds(1'797'000'000'123));
    written.ended = written.started + std::chrono::seconds(3);
    written.errors = {{"timeout", 2}, {"closed", 1}};
    written.interrupted = true;
    written.connections = {{1, 4, 3}, {2, 3, 2, 2}};
    written.runs = {{written.started + std::chrono::nanoseconds(1'234'567),
                     written.ended - std::chrono::nanoseconds(1), 50},
                    {}};
    written.compared = true;
    written.missing = 4;
    written.expectations = {"PID-3=1", "MSA-1=AA"};
    const std::string json = reportJson(written, tally);
    RunFacts read;
    const auto readTally = std::make_unique<Tally>();
    QVERIFY2(readReport(json, read, *readTally, problem), problem.c_str());
    // What a merge works out for itself rather than reads.
    read.version = written.version;
    read.elapsed = written.elapsed;
    read.exitStatus = written.exitStatus;
    read.rateAsked = written.rateAsked;
    read.rateReached = written.rateReached;
    QCOMPARE(QString::fromStdString(reportJson(read, *readTally)), QString::fromStdString(json));
    QCOMPARE(readTally->lost(Tally::Lost::Timeout), 3);
    QCOMPARE(readTally->failedExpectation(1), 2);
}

void TestSendParts::sharingOfThreads_data()
{
    QTest::addColumn<int>("most");
    // Each window: "RATE/BUSIEST/TIME" (replies a second, the busiest
    // thread's share of a processor, the microseconds of processor time of
    // all threads a reply).
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("settled");
    QTest::newRow("one thread at most: nothing to try")
        << 1 << QStringList{"50000/1.0/6"} << "keep" << 1 << true;
    QTest::newRow("not busy: one thread, still watching")
        << 8 << QStringList{"2000/0.1/6", "2000/0.2/6"} << "keep keep" << 1 << false;
    QTest::newRow("no replies yet: nothing judged")
        << 8 << QStringList{"0/0.9/0"} << "keep" << 1 << false;
    QTest::newRow("busy, and more threads raise the rate: kept")
        << 8 << QStringList{"60000/0.8/13", "75000/0.5/14", "90000/0.9/14"} << "add keep keep" << 8
        << true;
    QTest::newRow("more time a reply, for far more rate: kept")
        << 4 << QStringList{"75000/1.0/13", "170000/1.0/20"} << "add keep" << 4 << true;
    QTest::newRow("busy, and more threads take turns: back to one")
        << 8 << QStringList{"90000/0.95/6", "55000/0.3/9", "90000/0.95/6"} << "add remove keep" << 1
        << true;
    QTest::newRow("a gain under a tenth is no gain")
        << 4 << QStringList{"60000/0.6/6", "65000/0.4/6"} << "add remove" << 1 << true;
    QTest::newRow("a little more rate for twice the time: back to one")
        << 4 << QStringList{"150000/1.0/6.5", "170000/1.0/15"} << "add remove" << 1 << true;
}

void TestSendParts::sharingOfThreads()
{
    QFETCH(int, most);
    QFETCH(QStringList, windows);
    QFETCH(QString, steps);
    QFETCH(int, threads);
    QFETCH(bool, settled);
    ThreadSharing sharing(most);
    QStringList taken;
    for (const QString& window : windows) {
        const QStringList figures = window.split('/');
        switch (sharing.next(figures[0].toDouble(), figures[1].toDouble(),
                             figures[2].toDouble() / 1e6)) {
        case ThreadSharing::Step::Keep:
            taken << "keep";
            break;
        case ThreadSharing::Step::Add:
            taken << "add";
            break;
        case ThreadSharing::Step::Remove:
            taken << "remove";
            break;
        }
    }
    QCOMPARE(taken.join(' '), steps);
    QCOMPARE(sharing.threads(), threads);
    QCOMPARE(sharing.settled(), settled);
}

void TestSendParts::csvFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("cells"); // the rows' fields, one after another
    QTest::newRow("plain, LF") << QByteArray("a,b\n1,2\n3,4\n") << QStringList{"a", "b"}
                               << QStringList{"1", "2", "3", "4"};
    QTest::newRow("CR LF, no break at the end")
        << QByteArray("a,b\r\n1,2\r\n3,4") << QStringList{"a", "b"}
        << QStringList{"1", "2", "3", "4"};
    QTest::newRow("quotes: commas, quotes twice, line ends")
        << QByteArray("name,note\n\"DOE, JANE\",\"said \"\"hi\"\"\"\n\"x\",\"two\r\nlines\"\n")
        << QStringList{"name", "note"}
        << QStringList{"DOE, JANE", "said \"hi\"", "x", "two\r\nlines"};
    QTest::newRow("empty fields, a comma last") << QByteArray("a,b,c\n,,\n1,,\n")
                                                << QStringList{"a", "b", "c"}
                                                << QStringList{"", "", "", "1", "", ""};
    QTest::newRow("a byte-order mark and blank lines at the end")
        << QByteArray("\xEF\xBB\xBFid\n7\n\n\n") << QStringList{"id"} << QStringList{"7"};
}

void TestSendParts::csvFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, cells);
    std::string problem;
    const auto table = readCsv(text.toStdString(), problem);
    QVERIFY2(table, problem.c_str());
    QStringList gotColumns;
    for (const std::string& column : table->columns)
        gotColumns << QString::fromStdString(column);
    QCOMPARE(gotColumns, columns);
    QStringList gotCells;
    for (const auto& row : table->rows)
        for (const std::string& cell : row)
            gotCells << QString::fromStdString(cell);
    QCOMPARE(gotCells, cells);
}

void TestSendParts::badCsvFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << QByteArray() << "no header row: the file is empty";
    QTest::newRow("a header alone") << QByteArray("a,b\n") << "no rows after the header";
    QTest::newRow("a row too short") << QByteArray("a,b\n1,2\n\"x\ny\"\n")
                                     << "line 3: 1 field where the header has 2";
    QTest::newRow("an unclosed quote") << QByteArray("a,b\n1,\"open\n")
                                       << "line 2, column 3: no closing '\"'";
    QTest::newRow("a quote inside a bare field")
        << QByteArray("a\nsay \"x\"\n") << "line 2, column 5: a '\"' inside a field";
    QTest::newRow("text after a closing quote") << QByteArray("a\n\"x\"y\n")
                                                << "line 2, column 4: expected ','";
}

void TestSendParts::badCsvFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!readCsv(text.toStdString(), said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

// Each value a template names, filled for two messages in turn: the data
// rows taken in order and written in the message's own separators.
void TestSendParts::templateValues()
{
    std::string problem;
    const auto data = readCsv("id,name\n7,\"A#B\"\n8,\"C\nD\"\n", problem);
    QVERIFY(data);
    Outgoing message = prepareOutgoing(
        "MSH#@~%&#A#B#${now}###ADT@A01#${control}#P#2.5\r"
        "PID#${seq}##${data:id}##${data:name}#${uuid}#${random:5}#$$\r",
        false);
    QVERIFY2(prepareTemplate(message, &*data, problem), problem.c_str());
    TemplateFiller filler("RUN-");
    const QRegularExpression pattern(
        "^\\x0bMSH#@~%&#A#B#\\d{14}\\.\\d{3}[+-]\\d{4}###ADT@A01#RUN-(\\w+)#P#2\\.5\\r"
        "PID#(\\d+)##(\\d)##([^#]*)#([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
        "[0-9a-f]{12})#(\\d{5})#\\$\\r\\x1c\\r$");
    QStringList seen;
    for (const std::int64_t seq : {1, 2, 3}) {
        std::string wire;
        filler.fill(message, seq, &*data, false, wire);
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(wire.data(), qsizetype(wire.size())));
        QVERIFY2(match.hasMatch(), wire.c_str());
        QCOMPARE(match.captured(1), QString::number(seq));
        QCOMPARE(match.captured(2), QString::number(seq));
        seen << match.captured(3) + " " + match.captured(4);
    }
    // The rows start again when they run out; # and LF written as escapes.
    QCOMPARE(seen, (QStringList{"7 A%F%B", "8 C%X0A%D", "7 A%F%B"}));
}

void TestSendParts::badTemplates_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QString>("problem");
    QTest::newRow("a field path is the listener's") << "MSH|^~\\&|${PID-3}\r" << true
                                                    << "line 1, column 10: '${PID-3}' is none of";
    QTest::newRow("an unknown name") << "MSH|^~\\&|${today}\r" << true
                                     << "line 1, column 10: '${today}' is none of";
    QTest::newRow("random without digits") << "MSH|^~\\&|${random:x}\r" << true
                                           << "${random:x}: the digits, from 1 to 64";
    QTest::newRow("a column the file lacks") << "MSH|^~\\&|${data:phone}\r" << true
                                             << "${data:phone}: --data has no column 'phone'";
    QTest::newRow("data without --data") << "MSH|^~\\&|${data:id}\r" << false
                                         << "${data:id} needs --data FILE.csv";
}

void TestSendParts::badTemplates()
{
    QFETCH(QString, message);
    QFETCH(bool, withData);
    QFETCH(QString, problem);
    std::string said;
    const auto data = readCsv("id\n1\n", said);
    Outgoing outgoing = prepareOutgoing(message.toStdString(), false);
    QVERIFY(!prepareTemplate(outgoing, withData ? &*data : nullptr, said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

void TestSendParts::expectations_data()
{
    QTest::addColumn<QString>("expectation");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("came");
    QTest::newRow("MSA-2 is the control ID sent")
        << "MSA-2=${sent:MSH-10}" << true << "MSA-2=C7" << "'C7'";
    QTest::newRow("the query's tag, from the message sent")
        << "QAK-1=${sent:QPD-2}" << false << "QAK-1=TAG|9" << "'TAG9'";
    QTest::newRow("pieces around a sent value")
        << "MSA-3=ok ${sent:MSH-10} $$5" << true << "MSA-3=ok C7 $5" << "'ok C7 $5'";
    QTest::newRow("a sent value absent: empty") << "ZZZ-1=${sent:ZZZ-9}" << true << "ZZZ-1="
                                                << "nothing";
    QTest::newRow("differs") << "MSA-1!=AE" << true << "MSA-1!=AE" << "'AA'";
    QTest::newRow("a regular expression") << "MSH-9~^ACK\\^" << true << "MSH-9~^ACK\\^"
                                          << "'ACK^A01'";
    QTest::newRow("escapes undone before comparing")
        << "NTE-3=a|b" << true << "NTE-3=a|b" << "'a|b'";
    QTest::newRow("an absent value") << "ERR-8=x" << false << "ERR-8=x" << "nothing";
    QTest::newRow("any of several") << "NTE[*]-3=second" << true << "NTE[*]-3=second"
                                    << "'a|b', 'second'";
    QTest::newRow("!= of several: one is equal")
        << "NTE[*]-3!=second" << false << "NTE[*]-3!=second" << "'a|b', 'second'";
    QTest::newRow("several, a value of the message sent")
        << "QAK[*]-1=${sent:QPD-2}" << false << "QAK[*]-1=TAG|9" << "'TAG9'";
    QTest::newRow("one chosen by a condition") << "NTE[1=2]-3~^sec" << true << "NTE[1=2]-3~^sec"
                                               << "'second'";
    QTest::newRow("none chosen") << "NTE[1=3]-3=x" << false << "NTE[1=3]-3=x" << "nothing";
    QTest::newRow("a regular expression without case")
        << "MSH-9~*^ack\\^a01$" << true << "MSH-9~*^ack\\^a01$" << "'ACK^A01'";
}

void TestSendParts::expectations()
{
    QFETCH(QString, expectation);
    QFETCH(bool, holds);
    QFETCH(QString, expected);
    QFETCH(QString, came);
    std::string problem;
    const std::string sentBytes = "MSH|^~\\&|A|B|||20261216||QBP^Q22|C7|P|2.5\rQPD|Q22|TAG\\F\\9\r";
    const std::string replyBytes =
        "MSH|^~\\&|B|A|||20261216||ACK^A01|R1|P|2.5\rMSA|AA|C7|ok C7 $5\rQAK|TAG9|OK\r"
        "NTE|1||a\\F\\b\rNTE|2||second\r";
    const auto sent = MessageView::read(sentBytes, problem);
    const auto reply = MessageView::read(replyBytes, problem);
    const auto read = Expectation::parse(expectation.toStdString(), problem);
    QVERIFY2(read, problem.c_str());
    std::string wanted;
    std::string got;
    Charsets charsets;
    QCOMPARE(read->check(*reply, *sent, charsets, wanted, got), holds);
    QCOMPARE(QString::fromStdString(wanted), expected);
    QCOMPARE(QString::fromStdString(got), came);
}

void TestSendParts::badExpectations_data()
{
    QTest::addColumn<QString>("expectation");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no operator") << "MSA-2" << "'MSA-2' is no condition";
    QTest::newRow("always") << "*" << "'*' expects nothing";
    QTest::newRow("a bad sent path") << "MSA-2=${sent:MSH-0}" << "'MSA-2=${sent:MSH-0}': ${sent:MSH-0}: column 5";
    QTest::newRow("an unclosed sent value") << "MSA-2=${sent:MSH-10" << "'MSA-2=${sent:MSH-10': no '}'";
    QTest::newRow("a bad regular expression")
        << "MSA-3~^(ok"
        << "'MSA-3~^(ok': column 11: not a regular expression: missing closing parenthesis";
    QTest::newRow("a sent value in a regular expression")
        << "MSA-2~${sent:MSH-10}"
        << "'MSA-2~${sent:MSH-10}': a regular expression names no value of the message sent; "
           "write PATH=${sent:...}";
}

void TestSendParts::badExpectations()
{
    QFETCH(QString, expectation);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!Expectation::parse(expectation.toStdString(), said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

void TestSendParts::expectationsReadTextAsInspectDoes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expectation");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<QString>("came");
    const QByteArray header = "MSH|^~\\&|B|A|||20261216||ACK^A01|R1|P|2.5";
    QTest::newRow("8859/1, as MSH-18 says")
        << header + "||||||8859/1\rPID|1||||M\xDCLLER^ANN\r" << "PID-5.1=M\u00dcLLER" << true
        << "'M\u00dcLLER'";
    QTest::newRow("8859/1 guessed: not UTF-8")
        << header + "\rPID|1||||M\xDCLLER^ANN\r" << "PID-5.1=M\u00dcLLER" << true << "'M\u00dcLLER'";
    QTest::newRow("UTF-8 guessed") << header + "\rPID|1||||M\xC3\x9CLLER^ANN\r"
                                   << "PID-5.1=M\u00dcLLER" << true << "'M\u00dcLLER'";
    QTest::newRow("8859/1, a regular expression without case")
        << header + "||||||8859/1\rPID|1||||M\xDCLLER^ANN\r"
        << "PID-5.1~*^m\u00fcller$" << true << "'M\u00dcLLER'";
    QTest::newRow("UTF-8 bytes read as the 8859/1 that MSH-18 says")
        << header + "||||||8859/1\rPID|1||||M\xC3\x9CLLER^ANN\r" << "PID-5.1=M\u00dcLLER" << false
        << "'M\u00c3\u009cLLER'";
    QTest::newRow("a condition in brackets, decoded too")
        << header + "||||||8859/1\rPID|1||||M\xDCLLER^ANN~ROE^ANN\r"
        << "PID-5[1=M\u00dcLLER].2=ANN" << true << "'ANN'";
}

// --expect compares what a person reads, in the set the reply's MSH-18
// names (or as inspect guesses), as the listener's rules and inspect do.
void TestSendParts::expectationsReadTextAsInspectDoes()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expectation);
    QFETCH(bool, holds);
    QFETCH(QString, came);
    std::string problem;
    const std::string replyBytes = reply.toStdString();
    const auto view = MessageView::read(replyBytes, problem);
    QVERIFY2(view, problem.c_str());
    const auto read = Expectation::parse(expectation.toStdString(), problem);
    QVERIFY2(read, problem.c_str());
    Charsets charsets;
    std::string wanted;
    std::string got;
    QCOMPARE(read->check(*view, MessageView(), charsets, wanted, got), holds);
    QCOMPARE(QString::fromStdString(got), came);
}

void TestSendParts::expectationsOfSegmentsNoVersionDefines_data()
{
    QTest::addColumn<QStringList>("expectations");
    QTest::addColumn<QString>("warnings");
    QTest::newRow("a misspelt segment")
        << QStringList{"PDI-3.1=X"}
        << "--expect 'PDI-3.1=X': no HL7 version defines a segment PDI, and it is no Z-segment\n";
    QTest::newRow("in a value of the message sent")
        << QStringList{"MSA-2=${sent:MHS-10}"}
        << "--expect 'MSA-2=${sent:MHS-10}': no HL7 version defines a segment MHS, and it is no "
           "Z-segment\n";
    QTest::newRow("segments of the standard, and a Z-segment")
        << QStringList{"MSA-1=AA", "QAK[*]-2=OK", "ZRS-1=1", "MSA-2=${sent:MSH-10}"} << "";
}

// A segment no version defines never matches: said before the run.
void TestSendParts::expectationsOfSegmentsNoVersionDefines()
{
    QFETCH(QStringList, expectations);
    QFETCH(QString, warnings);
    QStringList arguments{"obrantis-send"};
    for (const QString& expectation : expectations)
        arguments << "--expect" << expectation;
    const ParsedCommandLine<SendOptions> parsed = parseSendCommandLine(arguments << "h:1");
    QCOMPARE(parsed.outcome, CommandOutcome::Run);
    QCOMPARE(QString::fromStdString(parsed.options.warnings), warnings);
}

// The report's keys come from one table, and the manual page's REPORT
// section names each of them in bold: a nested key in the paragraph of the
// key that holds it.
void TestSendParts::everyReportKeyIsInTheManual()
{
    QFile manual(OBRANTIS_MANUALS "/obrantis-send.1");
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    const qsizetype begin = page.indexOf("\n.SH REPORT\n");
    const qsizetype end = page.indexOf("\n.SH ", begin + 1);
    QVERIFY(begin >= 0 && end > begin);
    // Each paragraph, by the keys its first line names.
    const QStringList paragraphs = page.mid(begin, end - begin).split("\n.TP\n");
    const auto bold = [](const QString& text, const QString& key) {
        return QRegularExpression("(\\\\fB|^\\.B )" + QRegularExpression::escape(key) + "(\\\\f|\\b)",
                                  QRegularExpression::MultilineOption)
            .match(text)
            .hasMatch();
    };
    const std::vector<std::string> keys = reportKeys();
    QVERIFY(!keys.empty());
    for (const std::string& name : keys) {
        const QString key = QString::fromStdString(name);
        const QString top = key.section('.', 0, 0);
        const QString leaf = key.section('.', -1);
        bool named = false;
        for (const QString& paragraph : paragraphs)
            if (bold(paragraph.section('\n', 0, 0), top) && bold(paragraph, leaf))
                named = true;
        QVERIFY2(named, qPrintable("the manual's REPORT section does not name " + key));
    }
}

void TestSendParts::textShownInItsCharacterSet_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // A reply's header naming a character set in MSH-18, and as it shows.
    const auto header = [](const QByteArray& charset) {
        return "MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|A1|P|2.5||||||" + charset + "\r";
    };
    const auto shownHeader = [](const QString& charset) {
        return "MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|A1|P|2.5||||||" + charset + "␍\n";
    };
    const QByteArray utf8Name = "PID|1||7||M\xC3\x9CLLER^J\xC3\x96RG\r";
    const QByteArray latin1Name = "PID|1||7||M\xDCLLER^J\xD6RG\r";
    const QString name = "PID|1||7||MÜLLER^JÖRG␍\n";
    QTest::newRow("UTF-8 without MSH-18: read as UTF-8")
        << header("") + utf8Name << shownHeader("") + name;
    QTest::newRow("not UTF-8, without MSH-18: read as 8859/1")
        << header("") + latin1Name << shownHeader("") + name;
    QTest::newRow("8859/1 as MSH-18 names it")
        << header("8859/1") + latin1Name << shownHeader("8859/1") + name;
    QTest::newRow("MSH-18 decides over the bytes' look")
        << header("8859/1") + utf8Name
        << shownHeader("8859/1") + "PID|1||7||MÃ⟨9C⟩LLER^JÃ⟨96⟩RG␍\n";
    QTest::newRow("8859/2, by MSH-18's first repetition")
        << header("8859/2~UNICODE UTF-8") + "PID|1||7||\xA9\x45RM\xC1K\r"
        << shownHeader("8859/2~UNICODE UTF-8") + "PID|1||7||ŠERMÁK␍\n";
    QTest::newRow("a byte that is not UTF-8 where MSH-18 says UTF-8")
        << header("UNICODE UTF-8") + latin1Name
        << shownHeader("UNICODE UTF-8") + "PID|1||7||M\uFFFDLLER^J\uFFFDRG␍\n";
    QTest::newRow("a set this system does not convert: as the bytes show")
        << header("KLINGON") + utf8Name << shownHeader("KLINGON") + name;
    QTest::newRow("ISO 2022: its shifts read, not shown")
        << header("ISO IR87") + "PID|1||7||\x1b$B%F%9%H\x1b(B\r"
        << shownHeader("ISO IR87") + "PID|1||7||テスト␍\n";
    QTest::newRow("control bytes marked, in UTF-8 too")
        << QByteArray("MSH|^~\\&|L\r\nNTE|1||J\xC3\x96RG\x0b\x7f\xC2\xA0\xC2\x85x\n")
        << "MSH|^~\\&|L␍␊\nNTE|1||JÖRG␋␡⟨A0⟩⟨85⟩x␊\n";
    QTest::newRow("no HL7: as the bytes show") << QByteArray("M\xC3\x9CLLER\r") << "MÜLLER␍\n";
}

// A message or reply on standard output (--show marks): its text in the
// character set it is written in, as obrantis-inspect reads it, and its
// control bytes marked as the reply box marks them.
void TestSendParts::textShownInItsCharacterSet()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(messageDisplayText(std::string_view(bytes.constData(), std::size_t(bytes.size()))),
             shown);
}

void TestSendParts::ignoredPathsAddUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("differences"); // the paths still said
    QTest::newRow("the default: MSH-7 and MSH-10 left out")
        << QStringList{} << QStringList{"QAK-2"};
    QTest::newRow("each --ignore adds its paths")
        << QStringList{"--ignore", "MSH-7", "--ignore", "MSH-10", "--ignore", "QAK-2"}
        << QStringList{};
    QTest::newRow("a list and a path more")
        << QStringList{"--ignore", "MSH-7,MSH-10", "--ignore", "QAK-2"} << QStringList{};
    QTest::newRow("given, in place of the default")
        << QStringList{"--ignore", "QAK-2"} << QStringList{"MSH-7", "MSH-10"};
    QTest::newRow("'' alone compares all")
        << QStringList{"--ignore", ""} << QStringList{"MSH-7", "MSH-10", "QAK-2"};
    QTest::newRow("'' adds nothing to the others")
        << QStringList{"--ignore", "", "--ignore", "MSH-7"} << QStringList{"MSH-10", "QAK-2"};
}

// The paths --compare leaves out: those of every --ignore, or MSH-7 and
// MSH-10 when none is given.
void TestSendParts::ignoredPathsAddUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, differences);
    const ParsedCommandLine<SendOptions> parsed = parseSendCommandLine(
        QStringList{"obrantis-send", "--compare", "kept"} + arguments + QStringList{"h:1"});
    QCOMPARE(parsed.outcome, CommandOutcome::Run);
    std::string problem;
    const std::string kept = "MSH|^~\\&|L|T|O|T|20261215||ACK|A1|P|2.5\rMSA|AA|C1\rQAK|T1|OK\r";
    const std::string came = "MSH|^~\\&|L|T|O|T|20261216||ACK|A2|P|2.5\rMSA|AA|C1\rQAK|T1|NF\r";
    const std::optional<MessageView> a = MessageView::read(kept, problem);
    const std::optional<MessageView> b = MessageView::read(came, problem);
    QVERIFY(a && b);
    std::string lines;
    compareMessages({*a, {}}, {*b, {}}, parsed.options.ignored, "message 1", lines);
    QStringList said;
    for (const QString& line : QString::fromStdString(lines).split('\n', Qt::SkipEmptyParts))
        said << line.section(": ", 1, 1);
    QCOMPARE(said, differences);
}

QTEST_GUILESS_MAIN(TestSendParts)
#include "tst_sendparts.moc"
