// A hostile or broken peer: one that stops reading, floods, closes at each
// point of the exchange; and many connections and refusals in a row, which
// must leave no descriptor open. Loopback only; every loop is bounded in
// count and time.

#include "Unit1.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "fakelistener.h"
#include "program.h"
#include "statusbar.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Runs the event loop until done() holds, at most limitMs.
template <class Done> bool runUntil(Done done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The condition is looked at once more after the loop, so one that came true in the last pass
    // counts even when the time has just run out. Asked with a condition that already holds, the
    // function returns at once without running any event.
    return done();
}

// Linux shows one entry under /proc/self/fd for each descriptor of the process. The tests compare
// two counts and rely on neither number alone, so what the listing itself opens falls out of the
// comparison.
int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Counts the ticks of a 10 ms timer: proof that the event loop runs.
struct Ticker {
    QTimer timer;
    int ticks = 0;
    Ticker()
    {
        // The timer is a member and the sender of the signal, so the connection ends with the
        // object whose address the lambda holds.
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(10);
    }
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void peerStopsReadingDuringALargeSend();
    void peerFloods64MiB();
    void peerClosesAtEachPoint_data();
    void peerClosesAtEachPoint();
    void thousandConnectionsLeaveNoDescriptor();
    void thousandRefusalsLeaveNoDescriptor();

private:
    void connectTo(quint16 port);

    // Made anew in init() and dropped in cleanup(), which Qt Test runs around each test function
    // and each data row. Counts of events and errors therefore start from nothing in each row.
    std::unique_ptr<WindowFixture> window;
};

void TestFaults::initTestCase()
{
    setUpApplication(*qApp);
}

void TestFaults::init()
{
    window = std::make_unique<WindowFixture>(QStringList{"disconnect"});
}

void TestFaults::cleanup()
{
    window.reset();
}

// Goes through the form as a user does: the port is written into its box and Connect is clicked.
// The host box is left alone. The wait runs the event loop, which the connection needs to
// complete.
void TestFaults::connectTo(quint16 port)
{
    window->form->ebPort->setText(QString::number(port));
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    QVERIFY(runUntil([&] { return window->form->ClientSocket1->Active(); }, 10000));
}

void TestFaults::peerStopsReadingDuringALargeSend()
{
    FakeListener listener;
    // Set before the connection is made, so that the peer takes no byte from the start and the
    // message has to back up on the window's side.
    listener.setAutoRead(false);
    connectTo(listener.port());
    const NumberedMessage message = numberedMessage(6 * 1024 * 1024);
    const QByteArray& expected = message.wire;
    window->form->memMsg->setPlainText(message.text);
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // Shows that part of the 6 MiB still waits in the window. Had the system's buffers taken it
    // whole, the rest of the test would prove nothing.
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);

    // The peer reads nothing for a while: the window goes on working.
    Ticker ticker;
    QTest::qWait(300);
    // A 10 ms timer could tick about 30 times in 300 ms. Asking for 5 leaves room for a slow
    // machine, yet a send that blocks the event loop would still be caught.
    QVERIFY2(ticker.ticks >= 5, qPrintable(QString::number(ticker.ticks)));
    QTest::keyClicks(window->form->ebIP, "x");
    QCOMPARE(window->form->ebIP->text(), QString("127.0.0.1x"));
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);

    // Then it reads again, and every byte arrives, in order.
    QVERIFY(runUntil(
        [&] {
            listener.drain(0, 1 << 20);
            return listener.bytes().size() >= expected.size();
        },
        60000));
    QCOMPARE(listener.bytes().size(), expected.size());
    // Compared with QVERIFY after the sizes, so a difference in content does not print megabytes;
    // a difference in length has already been reported as two numbers.
    QVERIFY(listener.bytes() == expected);
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestFaults::peerFloods64MiB()
{
    FakeListener listener;
    connectTo(listener.port());
    // The window may be connected before the listener has handled its side. The peer's socket can
    // only be taken once the listener has counted the connection.
    QTRY_COMPARE(listener.connectionCount(), 1);

    // Numbered segments, each ending in CR, from a peer nobody asked.
    const QByteArray flood = numberedSegments(64 * 1024 * 1024);
    QTcpSocket* peer = listener.peer();
    qint64 written = 0;
    Ticker ticker;
    int readsSeen = 0;
    // The capture copies the form's own handler before the assignment replaces it. The wrapper
    // counts the read and passes it on, so the window still shows the bytes.
    window->form->ClientSocket1->OnRead =
        [&, handler = window->form->ClientSocket1->OnRead](QObject* s, ClientSocket* c) {
            ++readsSeen;
            handler(s, c);
        };
    QVERIFY(runUntil(
        [&] {
            // At most 1 MiB is added while less than 4 MiB waits, which keeps the peer's own queue
            // under 5 MiB instead of holding the whole flood twice.
            if (written < flood.size() && peer->bytesToWrite() < 4 * 1024 * 1024)
                written += peer->write(flood.constData() + written,
                                       qMin<qint64>(1 << 20, flood.size() - written));
            // The document counts one separator for each block, the last one included, and a CR
            // shows as a visible sign followed by a line break. "A\r" thus gives 4 characters in 2
            // blocks, and 4 - 2 = 2 is the number of bytes received.
            return written == flood.size() && peer->bytesToWrite() == 0
                   && window->form->ClientSocket1->Active()
                   && window->form->memReply->document()->characterCount()
                              - window->form->memReply->document()->blockCount()
                          == flood.size();
        },
        240000));
    QVERIFY(ticker.ticks > 0);
    QVERIFY(readsSeen > 1);

    // Every byte stands in the box, in order.
    const QByteArray shown = bytesShown(window->form->memReply);
    QCOMPARE(shown.size(), flood.size());
    QVERIFY(shown == flood);
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestFaults::peerClosesAtEachPoint_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("shown");

    QTest::newRow("as soon as it accepts") << "accept" << 0 << QString();
    QTest::newRow("while a large send is queued") << "send" << 1 << QString();
    QTest::newRow("in the middle of a reply")
        << "reply" << 0 << QString(QChar(0x240B)) + "MSA|AA|1" + QChar(0x240D) + "\n\n";
}

void TestFaults::peerClosesAtEachPoint()
{
    QFETCH(QString, point);
    QFETCH(int, errors);
    QFETCH(QString, shown);

    FakeListener listener;
    if (point == "accept") {
        // Connected before the click, so the close comes as soon as the listener hears of the
        // connection. The newest connection is the one at connectionCount() - 1.
        QObject::connect(&listener.server, &QTcpServer::newConnection, &listener,
                         [&] { listener.peer(listener.connectionCount() - 1)->close(); });
        window->form->ebPort->setText(listener.portText());
        QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    } else {
        if (point == "send")
            listener.setAutoRead(false);
        connectTo(listener.port());
        QVERIFY(runUntil([&] { return listener.connectionCount() == 1; }, 10000));
        window->form->cbxMLP->setChecked(true);
        if (point == "send") {
            window->form->memMsg->setPlainText(numberedMessage(11 * 1024 * 1024).text);
            QTest::mouseClick(window->form->Send, Qt::LeftButton);
            QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);
            // The window still has output queued, so its sending fails on the closed connection.
            // That is the one error this row expects, and its text must name 'send'.
            listener.peer()->close();
        } else {
            // Half a frame, then the close.
            listener.peer()->write("\x0bMSA|AA|1\r");
            // disconnectFromHost() first sends what has been written, so the half frame reaches
            // the window before the end of the connection does.
            listener.peer()->disconnectFromHost();
        }
    }
    QVERIFY(runUntil([&] { return window->recorder.events.contains("disconnect"); }, 20000));
    // Gives a second disconnect event or a late error time to appear; the exact counts below would
    // then differ.
    QTest::qWait(100);
    QCOMPARE(window->recorder.errors.size(), errors);
    if (errors)
        QVERIFY2(window->recorder.errors.first().endsWith("on API 'send'"),
                 qPrintable(window->recorder.errors.first()));
    QCOMPARE(window->recorder.events.count("disconnect"), 1);
    QVERIFY(!window->form->ClientSocket1->Active());
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    QCOMPARE(window->form->ClientSocket1->pendingOutput(), std::size_t(0));
    QCOMPARE(window->form->memReply->toPlainText(), shown);
}

void TestFaults::thousandConnectionsLeaveNoDescriptor()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Each socket taken from the server is owned here. The vector is declared after the server and
    // so destroyed before it, which keeps the server from deleting a child that a unique_ptr still
    // holds.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* peer = server.nextPendingConnection())
            peers.emplace_back(peer);
    });
    window->form->ebPort->setText(QString::number(server.serverPort()));
    // Taken once the server listens, so its own descriptor is in both counts.
    const int before = openDescriptors();

    for (int cycle = 0; cycle < 1000; ++cycle) {
        QTest::mouseClick(window->form->Connect, Qt::LeftButton);
        QVERIFY2(runUntil([&] { return window->form->ClientSocket1->Active(); }, 5000),
                 qPrintable(QString("cycle %1").arg(cycle)));
        QTest::mouseClick(window->form->Disconnect, Qt::LeftButton);
        QVERIFY(!window->form->ClientSocket1->Active());
        // The server's end of the connection is a descriptor of this same process. It must have
        // been accepted before clear() can close it, or it would still be open at the final count.
        QVERIFY(runUntil([&] { return !peers.empty(); }, 5000));
        peers.clear();
    }
    QCoreApplication::processEvents();
    QCOMPARE(window->recorder.events.count("disconnect"), 1000);
    QVERIFY(window->recorder.errors.isEmpty());
    QCOMPARE(openDescriptors(), before);
}

void TestFaults::thousandRefusalsLeaveNoDescriptor()
{
    window->form->ebPort->setText(QString::number(closedPort()));
    const int before = openDescriptors();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        QTest::mouseClick(window->form->Connect, Qt::LeftButton);
        // Each refusal must bring exactly one error: attempt 3 waits for a list of 3. A refusal
        // reported twice would jump past the number and fail at the time limit.
        QVERIFY2(runUntil([&] { return window->recorder.errors.size() == attempt; }, 5000),
                 qPrintable(QString("attempt %1").arg(attempt)));
    }
    QVERIFY(!window->form->ClientSocket1->Active());
    QCOMPARE(openDescriptors(), before);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
