// obrantis-listen's run inside the test, where what the system seldom
// fails can be made to fail on demand and the store's budget set small:
// each failure is said, and the run goes on or ends as it must.

#include "console.h"
#include "exitstatus.h"
#include "listener.h"
#include "options.h"
#include "failurehooks.h"
#include "scratchfolder.h"
#include "systemseam.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <unistd.h>

namespace {

QByteArray framed(int n)
{
    return "\x0bMSH|^~\\&|SND|SF|RCV|RF|20261215||ADT^A01|C" + QByteArray::number(n)
           + "|P|2.5\rPID|1\r\x1c\r";
}

// The listener on a thread of its own, its talk in a file the test reads.
class Running {
public:
    explicit Running(ListenOptions options)
        : options(std::move(options))
        , errPath(folder.path("err"))
        , err(std::fopen(errPath.toLocal8Bit().constData(), "w"))
        , out(std::fopen("/dev/null", "w"))
        , console("obrantis-listen", out, err, false)
    {
        this->options.host = "127.0.0.1";
        this->options.show = Show::None;
        status = std::async(std::launch::async,
                            [this] { return runListener(this->options, console, streams); });
    }
    ~Running()
    {
        // A test that failed before the run ended: the listener's own
        // handler takes the signal and stops it.
        if (status.valid() && status.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            ::kill(::getpid(), SIGTERM);
        if (status.valid())
            status.wait();
        std::fclose(err);
        std::fclose(out);
    }

    QByteArray talk() const
    {
        QFile file(errPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The port it listens on, once it says so; 0 when it ended first.
    quint16 port() const
    {
        const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            const auto found = listening.match(QString::fromLatin1(talk()));
            if (found.hasMatch())
                return quint16(found.captured(1).toUInt());
            if (status.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
                return 0;
        }
        return 0;
    }
    // Its exit status, once it ends (-1 when it does not within 20 s).
    int ended()
    {
        if (status.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return -1;
        // What it said on the way out, as the program's main would end it.
        return console.finish(status.get());
    }

private:
    ListenOptions options;
    ScratchFolder folder;
    QString errPath;
    std::FILE* err;
    std::FILE* out;
    Console console;
    PlainStreams streams;
    std::future<int> status;
};

// Sends the frames, then reads until count answers have come or the peer
// closes; the answers' bytes.
QByteArray exchange(quint16 port, const QByteArray& frames, int count)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(frames);
    QByteArray answers;
    QElapsedTimer clock;
    clock.start();
    while (answers.count("\x1c\r") < count && clock.elapsed() < 10000
           && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answers += socket.readAll();
    }
    return answers + socket.readAll();
}

} // namespace

class TestListener : public QObject {
    Q_OBJECT
private slots:
    void seldomFailuresAreSaid_data();
    void seldomFailuresAreSaid();
    void aConnectionThePollerRefusesHarmsNoOther();
    void theStoreBudgetLosesNothing();
    void commandLine_data();
    void commandLine();
};

void TestListener::seldomFailuresAreSaid_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("said");
    QTest::newRow("no handle for the files kept")
        << int(sys::Seldom::WakerMake) << true
        << "obrantis-listen: cannot keep the messages: Cannot allocate memory";
    QTest::newRow("Ctrl+C and SIGTERM cannot be watched")
        << int(sys::Seldom::SignalSetUp) << false
        << "obrantis-listen: cannot watch for Ctrl+C and SIGTERM: Cannot allocate memory";
    QTest::newRow("the poller refuses the listening socket")
        << int(sys::Seldom::PollerAdd) << false
        << "obrantis-listen: cannot wait for events: Cannot allocate memory";
    QTest::newRow("the wait for events fails")
        << int(sys::Seldom::PollerWait) << false
        << "obrantis-listen: waiting for events failed: Cannot allocate memory";
}

void TestListener::seldomFailuresAreSaid()
{
    QFETCH(int, call);
    QFETCH(bool, save);
    QFETCH(QString, said);
    ScratchFolder kept;
    ListenOptions options;
    if (save)
        options.saveFolder = kept.path().toStdString();
    sys::failNext(sys::Seldom(call), ENOMEM);
    Running listener(options);
    const int status = listener.ended();
    sys::failNext(sys::Seldom(call), 0, 0);
    QCOMPARE(status, int(Trouble));
    QVERIFY2(listener.talk().contains(said.toUtf8()), listener.talk().constData());
}

void TestListener::aConnectionThePollerRefusesHarmsNoOther()
{
    ListenOptions options;
    options.stopAfter = 1;
    // The stop watch's and the listening socket's come first.
    sys::failNext(sys::Seldom::PollerAdd, ENOMEM, 1, 2);
    Running listener(options);
    const quint16 port = listener.port();
    QVERIFY(port != 0);
    // The refused connection is closed unanswered; the next is served.
    QCOMPARE(exchange(port, framed(1), 1), QByteArray());
    QVERIFY(exchange(port, framed(2), 1).contains("MSA|AA|C2\r"));
    QCOMPARE(listener.ended(), int(Success));
    const QByteArray talk = listener.talk();
    QVERIFY2(
        QRegularExpression("obrantis-listen: connection 1 from 127\\.0\\.0\\.1:\\d+: cannot be "
                           "watched for events: Cannot allocate memory\n")
            .match(QString::fromLatin1(talk))
            .hasMatch(),
        talk.constData());
    QVERIFY2(talk.contains("1 message: 1 AA; 2 connections;"), talk.constData());
}

// A budget of one byte: each connection has at most one message on its way
// to the disk and reads no more meanwhile; every message is kept all the
// same, and each answer goes only once its file stands.
void TestListener::theStoreBudgetLosesNothing()
{
    ScratchFolder kept;
    ListenOptions options;
    options.saveFolder = kept.path().toStdString();
    options.storeBudget = 1;
    options.stopAfter = 40;
    Running listener(options);
    const quint16 port = listener.port();
    QVERIFY(port != 0);
    auto first = std::async(std::launch::async, [&] {
        QByteArray frames;
        for (int n = 1; n <= 20; ++n)
            frames += framed(n);
        return exchange(port, frames, 20);
    });
    QByteArray frames;
    for (int n = 21; n <= 40; ++n)
        frames += framed(n);
    const QByteArray second = exchange(port, frames, 20);
    const QByteArray answers = first.get() + second;
    QCOMPARE(answers.count("MSA|AA|"), 40);
    QCOMPARE(listener.ended(), int(Success));
    QCOMPARE(QDir(kept.path()).entryList(QDir::Files).size(), 40);
}

// Codes and fault names in either case, durations and sizes with units.
void TestListener::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // ack, each fault's every:kind, delay min-max in ms, max bytes, idle
    // timeout in seconds; or the problem.
    QTest::addColumn<QString>("read");
    QTest::newRow("defaults") << QStringList{"6711"} << "0 / 0-0 16777216 0";
    QTest::newRow("codes and faults in lower case")
        << QStringList{"--ack", "ae", "--fault", "2:ar", "--fault", "3:Silence", "6711"}
        << "1 2:1,3:2 / 0-0 16777216 0";
    QTest::newRow("units") << QStringList{"--delay",        "1s-1.5s", "--max-bytes", "10MiB",
                                          "--idle-timeout", "2m",      "6711"}
                           << "0 / 1000-1500 10485760 120";
    QTest::newRow("short units") << QStringList{"--max-bytes", "64K", "--delay", "250", "6711"}
                                 << "0 / 250-250 65536 0";
    QTest::newRow("an option without its value takes the address as it")
        << QStringList{"--stop-after", "127.0.0.1:6711"}
        << "--stop-after takes a whole number from 1 up, not '127.0.0.1:6711'";
    QTest::newRow("a size it does not know")
        << QStringList{"--max-bytes", "10MB", "6711"}
        << "--max-bytes takes a whole number of bytes from 1 up (or 64KiB, 10M, 1GiB), not '10MB'";
    QTest::newRow("an unknown option as typed")
        << QStringList{"--bogus=1", "6711"} << "unknown option '--bogus'";
    QTest::newRow("--stop-after and its old name together")
        << QStringList{"--stop-after", "2", "--count", "2", "6711"}
        << "--count is the old name of --stop-after: give one of them";
    QTest::newRow("the old name still stops, and is said to go")
        << QStringList{"--count", "2", "6711"}
        << "0 / 0-0 16777216 0 --count is the old name of --stop-after, and will go: say "
           "--stop-after 2\n";
    QTest::newRow("the old name, said by its own name")
        << QStringList{"--count", "0", "6711"} << "--count takes a whole number from 1 up, not '0'";
    QTest::newRow("--with without --check-rules")
        << QStringList{"--with", "q.hl7", "6711"} << "--with goes with --check-rules";
    QTest::newRow("a long option after one dash")
        << QStringList{"-quiet", "6711"} << "-quiet: did you mean --quiet?";
    QTest::newRow("a TLS option mistyped") << QStringList{"--cetr", "c.pem", "6711"}
                                           << "unknown option '--cetr': did you mean --cert?";
}

void TestListener::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, read);
    const ParsedCommandLine<ListenOptions> parsed =
        parseListenCommandLine(QStringList{"obrantis-listen"} + arguments);
    if (parsed.outcome == CommandOutcome::UsageError) {
        QCOMPARE(QString::fromStdString(parsed.text), read);
        return;
    }
    QCOMPARE(parsed.outcome, CommandOutcome::Run);
    const ListenOptions& o = parsed.options;
    QStringList faults;
    for (const Fault& fault : o.faults)
        faults << QString("%1:%2").arg(fault.every).arg(int(fault.kind));
    QCOMPARE(QString("%1 %2/ %3-%4 %5 %6")
                 .arg(int(o.ack))
                 .arg(faults.isEmpty() ? QString() : faults.join(',') + " ")
                 .arg(o.delayMinMs)
                 .arg(o.delayMaxMs)
                 .arg(o.maxBytes)
                 .arg(o.idleTimeoutSeconds)
                 + (o.warnings.empty() ? "" : " " + QString::fromStdString(o.warnings)),
             read);
}

QTEST_GUILESS_MAIN(TestListener)
#include "tst_listener.moc"
