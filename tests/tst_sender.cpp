// The sender's run inside the test, with the parts it is given in place of
// the system's: a resolver that answers as the test likes and streams that
// never finish their handshake or cannot be made. What a real network
// seldom shows on demand: a name whose first address refuses, a look-up
// that hangs, a TLS handshake that stalls, bytes outside the frames.

#include "console.h"
#include "run.h"
#include "failurehooks.h"
#include "fakelistener.h"
#include "systemseam.h"
#include "tlsstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

namespace {

// The test that reads the listener back looks for "ADT^A01|S1|", so the message type and the id S1
// here are tied to it. Each segment ends in a bare carriage return, as HL7 has it.
const std::string Message = "MSH|^~\\&|OBRANTIS|T|LIS|T|20261215||ADT^A01|S1|P|2.5\rPID|1\r";
// MSA|AA|S1 accepts the message by naming its id, S1; change the id in one constant and the other
// must follow.
const QByteArray Reply = "MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|A1|P|2.5\rMSA|AA|S1\r";

sys::Endpoint loopback(std::uint16_t port)
{
    return *sys::numericEndpoint("127.0.0.1", port);
}

// A stream whose handshake waits for ever.
class StalledStream : public Stream {
public:
    explicit StalledStream(sys::OwnedHandle socket)
        : Stream(std::move(socket))
    {
    }
    // Each call answers WouldBlock, so the handshake makes no progress however often it is tried,
    // and only the sender's own time limit can end the wait.
    sys::Result handshake() override { return {sys::Result::WouldBlock}; }
    sys::Result write(const char*, std::size_t) override { return {sys::Result::WouldBlock}; }
    sys::Result read(char*, std::size_t) override { return {sys::Result::WouldBlock}; }
};

class StalledStreams : public StreamFactory {
public:
    std::unique_ptr<Stream> make(sys::OwnedHandle socket, std::string&) const override
    {
        return std::make_unique<StalledStream>(std::move(socket));
    }
};

// The TLS library refusing to set a connection up.
class RefusingStreams : public StreamFactory {
public:
    // A null stream together with a filled-in problem is how this factory says no. The text is
    // looked for again in the run's standard error, so the two must stay alike.
    std::unique_ptr<Stream> make(sys::OwnedHandle, std::string& problem) const override
    {
        problem = "the TLS library is out of memory";
        return nullptr;
    }
};

// A resolver that hangs until the test lets it go.
struct HangingResolver {
    std::mutex lock;
    std::condition_variable released;
    // Guarded by lock. The waiting side tests this flag and not the notification alone, so a
    // release that comes before the wait is not lost and a spurious wake-up does not end it.
    bool free = false;

    void release()
    {
        const std::lock_guard guard(lock);
        free = true;
        released.notify_all();
    }
};

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the sender aside while this thread's event loop serves the test's
// listener; what it wrote to standard error, and its exit status.
Outcome run(SendOptions options, const StreamFactory& streams, const Resolver& resolver,
            int limitMs = 20000)
{
    // The message is handed to runSender ready prepared below, and Show::None is set for every run
    // here, so the tests judge by the exit status and standard error.
    options.files = {"-"};
    options.show = Show::None;
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    Console console("obrantis-send", out, err, false);
    const std::vector<Outgoing> messages = {prepareOutgoing(Message, false)};
    // The lambda borrows options, messages, console and the rest by reference. That holds because
    // this function does not return until the future is ready.
    auto running = std::async(std::launch::async, [&] {
        return runSender(options, messages, console, streams, resolver);
    });
    QElapsedTimer clock;
    clock.start();
    // A wait of zero only asks whether the run is over, so this thread goes back to the event loop
    // at once. Blocking on the future instead would leave the listener unserved.
    while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready
           && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // qFatal ends the process on purpose: returning would not help, as the destructor of a future
    // from std::async waits for its task and would hang with it.
    if (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        qFatal("the run did not end within %d ms", limitMs);
    Outcome outcome;
    outcome.status = running.get();
    // The run's status goes through finish, whose answer is the one the tests compare. This comes
    // before the rewind, so that what finish may still write is read back too.
    outcome.status = console.finish(outcome.status);
    std::rewind(err);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
        outcome.err.append(buffer, got);
    std::fclose(err);
    std::fclose(out);
    return outcome;
}

SendOptions optionsFor(const std::string& host, std::uint16_t port)
{
    SendOptions options;
    options.host = host;
    options.port = port;
    // Half a second keeps the timeout tests short and is far below run's limit of 20000 ms. The
    // expected texts quote it as "0.5 s", so they change with it.
    options.timeoutSeconds = 0.5;
    return options;
}

} // namespace

class TestSender : public QObject {
    Q_OBJECT
private slots:
    void aRefusingAddressGivesWayToTheNext();
    void aLookUpThatHangsTimesOut();
    void aHandshakeThatStallsTimesOut();
    void aStreamThatCannotBeMadeEndsTheRun();
    void bytesOutsideTheFrameAreReportedAndSkipped_data();
    void bytesOutsideTheFrameAreReportedAndSkipped();
    void seldomFailuresAreSaid_data();
    void seldomFailuresAreSaid();
};

void TestSender::aRefusingAddressGivesWayToTheNext()
{
    FakeListener listener(Reply);
    const std::uint16_t refusing = closedPort();
    const Resolver resolver = [&](const std::string& host, std::uint16_t,
                                  std::vector<sys::Endpoint>& found) {
        if (host != "interface.test")
            return sys::Result{sys::Result::Failed};
        // The refusing address must stand first: the listener's one connection then shows that the
        // sender went on to the second. The port passed in is ignored, since each endpoint carries
        // its own.
        found = {loopback(refusing), loopback(listener.port())};
        return sys::Result{};
    };
    const Outcome outcome =
        run(optionsFor("interface.test", listener.port()), PlainStreams(), resolver);
    QVERIFY2(outcome.status == Success, outcome.err.c_str());
    QCOMPARE(listener.connectionCount(), 1);
    QVERIFY(listener.received().contains("ADT^A01|S1|"));
}

void TestSender::aLookUpThatHangsTimesOut()
{
    // Shared, because a look-up may still be waiting on the mutex and the condition when the run
    // has timed out and this test returns; the resolver's own copy of the pointer keeps them
    // alive.
    const auto hanging = std::make_shared<HangingResolver>();
    const Resolver resolver = [hanging](const std::string&, std::uint16_t,
                                        std::vector<sys::Endpoint>&) {
        std::unique_lock guard(hanging->lock);
        hanging->released.wait(guard, [&] { return hanging->free; });
        return sys::Result{sys::Result::Failed};
    };
    const Outcome outcome = run(optionsFor("slow.test", 6711), PlainStreams(), resolver);
    // Released before the checks, since a failing QCOMPARE returns from the function and would
    // leave the look-up waiting for ever.
    hanging->release();
    QCOMPARE(outcome.status, int(Trouble));
    QVERIFY2(outcome.err.find("obrantis-send: looking up slow.test timed out after 0.5 s")
                 != std::string::npos,
             outcome.err.c_str());
}

void TestSender::aHandshakeThatStallsTimesOut()
{
    FakeListener listener;
    const Outcome outcome =
        run(optionsFor("127.0.0.1", listener.port()), StalledStreams(), sys::lookup);
    QCOMPARE(outcome.status, int(Trouble));
    QVERIFY2(outcome.err.find("the TLS handshake did not finish within 0.5 s") != std::string::npos,
             outcome.err.c_str());
    // The connection reaches a real listener, but no byte of the message may go out before the
    // handshake is done.
    QVERIFY(listener.received().isEmpty());
}

void TestSender::aStreamThatCannotBeMadeEndsTheRun()
{
    FakeListener listener(Reply);
    const Outcome outcome =
        run(optionsFor("127.0.0.1", listener.port()), RefusingStreams(), sys::lookup);
    QCOMPARE(outcome.status, int(Trouble));
    // The leading colon makes the check ask for the factory's text as the tail of a longer
    // message, not standing alone.
    QVERIFY2(outcome.err.find(": the TLS library is out of memory") != std::string::npos,
             outcome.err.c_str());
    // Nothing went out over a connection that could not be set up.
    QVERIFY(listener.received().isEmpty());
}

void TestSender::bytesOutsideTheFrameAreReportedAndSkipped_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<QString>("warning");
    // QTest checks the type of each streamed value against its column, hence the int(...) around
    // the enumerators in the rows.
    QTest::addColumn<int>("status");
    // The four bytes are O, K, carriage return and line feed; the last two are shown as visible
    // symbols in the warning.
    QTest::newRow("outside a frame")
        << QByteArray("OK\r\n") << QByteArray()
        << "obrantis-send: message 1: 4 bytes outside a frame skipped: "
           "OK␍␊"
        << int(Success);
    // These two bytes are a frame's ending without a beginning, so they count as stray bytes and
    // the run still succeeds.
    QTest::newRow("after the reply")
        << QByteArray() << QByteArray("\x1c\r")
        << "obrantis-send: message 1: 2 bytes after the reply skipped: ␜␍" << int(Success);
    // A second answer, which says otherwise than the first: the run does
    // not pass on the first alone.
    QTest::newRow("a second reply")
        << QByteArray() << QByteArray("\x0bMSA|AE|M1\r\x1c\r")
        << "obrantis-send: message 1: a reply too many, after its reply: 10 bytes in a frame "
           "skipped: MSA|AE|M1␍"
        << int(Unmet);
}

void TestSender::bytesOutsideTheFrameAreReportedAndSkipped()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, suffix);
    QFETCH(QString, warning);
    QFETCH(int, status);
    FakeListener listener(Reply);
    // Both are set before the run starts, as the listener answers while run is turning the event
    // loop.
    listener.prefix = prefix;
    listener.suffix = suffix;
    const Outcome outcome =
        run(optionsFor("127.0.0.1", listener.port()), PlainStreams(), sys::lookup);
    QVERIFY2(outcome.status == status, outcome.err.c_str());
    QVERIFY2(outcome.err.find(warning.toStdString()) != std::string::npos, outcome.err.c_str());
}

void TestSender::seldomFailuresAreSaid_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("skip"); // calls of the kind made before the one that fails
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("said");
    const QString watched = "cannot be watched for events: Cannot allocate memory";
    // The worker watches its stop and its mailbox first, then the connection.
    QTest::newRow("the poller refuses a connection")
        << int(sys::Seldom::PollerAdd) << 2 << false << watched;
    QTest::newRow("the poller refuses a change")
        << int(sys::Seldom::PollerChange) << 0 << false << watched;
    QTest::newRow("no handle for the stop")
        << int(sys::Seldom::WakerMake) << 0 << false
        << "cannot start the connections: Cannot allocate memory";
    // Same call and same message as the row before; the skip of 1 lets the first handle be made
    // and fails the second.
    QTest::newRow("no handle for the workers' end")
        << int(sys::Seldom::WakerMake) << 1 << false
        << "cannot start the connections: Cannot allocate memory";
    QTest::newRow("Ctrl+C cannot be watched") << int(sys::Seldom::SignalSetUp) << 0 << false
                                              << "cannot watch for Ctrl+C: Cannot allocate memory";
    QTest::newRow("the wait for the workers fails")
        << int(sys::Seldom::HandleWait) << 0 << false
        << "cannot wait for the run: Cannot allocate memory";
    QTest::newRow("a worker's wait fails")
        << int(sys::Seldom::PollerWait) << 0 << false
        << "waiting for the network failed: Cannot allocate memory";
    QTest::newRow("TLS cannot find its stream")
        << int(sys::Seldom::TlsAppData) << 0 << true
        << "cannot set up TLS for the connection: Cannot allocate memory";
}

void TestSender::seldomFailuresAreSaid()
{
    QFETCH(int, call);
    QFETCH(int, skip);
    QFETCH(bool, tls);
    QFETCH(QString, said);
    FakeListener listener(Reply);
    TlsSettings unchecked;
    unchecked.verify = false;
    std::string problem, warnings;
    // The first branch is converted to the base pointer by hand because the two factories' pointer
    // types have no common type of their own. A null result from create is caught below, with its
    // problem as the message.
    const std::unique_ptr<StreamFactory> streams =
        tls ? std::unique_ptr<StreamFactory>(
            TlsClient::create(unchecked, "127.0.0.1", problem, warnings))
            : std::make_unique<PlainStreams>();
    QVERIFY2(streams, problem.c_str());
    // Armed after the factory is made, so that creating it cannot use up the failure meant for the
    // run.
    sys::failNext(sys::Seldom(call), ENOMEM, 1, skip);
    const Outcome outcome = run(optionsFor("127.0.0.1", listener.port()), *streams, sys::lookup);
    // Disarmed before the checks, which return early when they fail; a failure left over would
    // otherwise strike in a later row.
    sys::failNext(sys::Seldom(call), 0, 0);
    QCOMPARE(outcome.status, int(Trouble));
    QVERIFY2(outcome.err.find(said.toStdString()) != std::string::npos, outcome.err.c_str());
}

// The guiless main creates the QCoreApplication whose events run processes. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSender)
#include "tst_sender.moc"
