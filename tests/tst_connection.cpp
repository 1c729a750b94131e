// Connecting and disconnecting, against listeners on loopback: the state in
// status panel 0 and the buttons, the notifications and the error texts.

#include "Unit1.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "fakelistener.h"
#include "program.h"
#include "statusbar.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <new>

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectAndDisconnect();
    void reachesTheListener_data();
    void reachesTheListener();
    void peerClosesInOrder();
    void peerResets();
    void refused();
    void emptyAddress();
    void noSocketCanBeCreated();
    void hostNameIsNotLookedUp();
    void secondClickReplacesThePendingAttempt_data();
    void secondClickReplacesThePendingAttempt();
    void textsEditedWhileConnected();
    void closingTheWindowClosesTheConnection_data();
    void closingTheWindowClosesTheConnection();
    void notificationsFlowWhileAnErrorBoxIsOpen();
    void anyErrorInAHandlerIsShownAndTheProgramGoesOn();

private:
    void clickConnect(const QString& address, const QString& port);
    void verifyDisplay(bool connected);

    std::unique_ptr<WindowFixture> window;
};

void TestConnection::initTestCase()
{
    setUpApplication(*qApp);
}

void TestConnection::init()
{
    window = std::make_unique<WindowFixture>(QStringList{"connect", "disconnect"});
}

void TestConnection::cleanup()
{
    window.reset();
}

void TestConnection::clickConnect(const QString& address, const QString& port)
{
    window->form->ebIP->setText(address);
    window->form->ebPort->setText(port);
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
}

void TestConnection::verifyDisplay(bool connected)
{
    QCOMPARE(window->form->StatusBar1->panelText(0),
             connected ? QString("Connected") : QString("Disconnected"));
    QCOMPARE(window->form->ClientSocket1->Active(), connected);
    QCOMPARE(window->form->Connect->isEnabled(), !connected);
    QCOMPARE(window->form->Disconnect->isEnabled(), connected);
    QCOMPARE(window->form->Send->isEnabled(), connected);
}

void TestConnection::connectAndDisconnect()
{
    FakeListener listener;
    clickConnect("127.0.0.1", listener.portText());
    // The click only starts the attempt: its outcome comes from the event
    // loop, even when the stack completes it at once.
    verifyDisplay(false);
    QVERIFY(window->recorder.events.isEmpty());

    QTRY_COMPARE(window->form->StatusBar1->panelText(0), QString("Connected"));
    verifyDisplay(true);
    QTRY_COMPARE(listener.connectionCount(), 1);

    // Clicked from the keyboard; the focus does not move on to the framing
    // switch, where a blank would tick it.
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
    window->form->Disconnect->setFocus();
    QTest::keyClick(window->form->Disconnect, Qt::Key_Space);
    verifyDisplay(false);
    QVERIFY(QApplication::focusWidget() != window->form->cbxMLP);
    QCOMPARE(window->recorder.events, (QStringList{"connect", "disconnect"}));
    QTRY_COMPARE(listener.peer()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(window->recorder.errors.isEmpty());

    // A Disconnect click while not connected sets the buttons alone.
    window->form->Send->setEnabled(true);
    window->form->StatusBar1->setPanelText(0, "untouched");
    window->form->DisconnectClick(window->form->Disconnect);
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("untouched"));
    QVERIFY(!window->form->Send->isEnabled());
    QCOMPARE(window->recorder.events.size(), 2);
}

void TestConnection::reachesTheListener_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText");

    // %1 stands for the listener's port, %2 for the port plus 65536 and %3
    // for the port minus 65536: all three reach it.
    QTest::newRow("dotted address") << "127.0.0.1"
                                    << "%1";
    QTest::newRow("short form 127.1") << "127.1"
                                      << "%1";
    QTest::newRow("hexadecimal address") << "0x7f.0.0.1"
                                         << "%1";
    QTest::newRow("blanks, sign and trailing letters") << "127.0.0.1"
                                                       << " \t+%1xyz";
    QTest::newRow("leading zeros") << "127.0.0.1"
                                   << "00%1";
    QTest::newRow("above 65535 wraps around") << "127.0.0.1"
                                              << "%2";
    QTest::newRow("negative wraps around") << "127.0.0.1"
                                           << "%3";
}

void TestConnection::reachesTheListener()
{
    QFETCH(QString, address);
    QFETCH(QString, portText);
    FakeListener listener;
    const int port = listener.port();
    const QString typed = QString(portText)
                              .replace("%1", QString::number(port))
                              .replace("%2", QString::number(port + 65536))
                              .replace("%3", QString::number(port - 65536));
    clickConnect(address, typed);
    QTRY_COMPARE(listener.connectionCount(), 1);
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    verifyDisplay(true);
    // The boxes keep the texts as typed.
    QCOMPARE(window->form->ebPort->text(), typed);
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestConnection::peerClosesInOrder()
{
    FakeListener listener;
    clickConnect("127.0.0.1", listener.portText());
    QTRY_COMPARE(listener.connectionCount(), 1);
    QTRY_VERIFY(window->form->ClientSocket1->Active());

    listener.peer()->disconnectFromHost();
    QTRY_COMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    verifyDisplay(false);
    QCOMPARE(window->recorder.events, (QStringList{"connect", "disconnect"}));
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestConnection::peerResets()
{
    FakeListener listener;
    clickConnect("127.0.0.1", listener.portText());
    QTRY_COMPARE(listener.connectionCount(), 1);
    QTRY_VERIFY(window->form->ClientSocket1->Active());

    listener.reset();
    const QString expected = QString("Asynchronous socket error %1").arg(ECONNRESET);
    QTRY_COMPARE(window->recorder.errors, QStringList{expected});
    // Reported once, and the display stays Connected.
    QTest::qWait(300);
    QCOMPARE(window->recorder.errors, QStringList{expected});
    verifyDisplay(true);

    QTest::mouseClick(window->form->Disconnect, Qt::LeftButton);
    verifyDisplay(false);
    QCOMPARE(window->recorder.events, (QStringList{"connect", "error: " + expected, "disconnect"}));
}

void TestConnection::refused()
{
    const QString port = QString::number(closedPort());
    const QStringList refusal{
        QString("Asynchronous socket error %1").arg(ECONNREFUSED),
        QString("Windows socket error: Connection refused (%1), on API 'connect'")
            .arg(ECONNREFUSED)};

    for (int attempt = 1; attempt <= 2; ++attempt) {
        clickConnect("127.0.0.1", port);
        QTRY_COMPARE(window->recorder.errors.size(), attempt);
        QVERIFY2(refusal.contains(window->recorder.errors.last()),
                 qPrintable(window->recorder.errors.last()));
        verifyDisplay(false);
    }
    QVERIFY(!window->recorder.events.contains("connect"));
    // A failure on completion gives no disconnect notification; only an
    // immediate failure does.
    if (window->recorder.errors.first().startsWith("Asynchronous"))
        QVERIFY(!window->recorder.events.contains("disconnect"));
}

void TestConnection::emptyAddress()
{
    window->form->Send->setEnabled(true);
    window->form->Connect->setEnabled(false);
    clickConnect("", "6711");
    // The button was disabled on purpose: the handler itself is the subject.
    guard([this] { window->form->ConnectClick(window->form->Connect); });
    QCOMPARE(window->recorder.events, (QStringList{"disconnect", "error: No address specified"}));
    verifyDisplay(false);
}

void TestConnection::noSocketCanBeCreated()
{
    // Lower the limit of open files to the lowest free descriptor: the next
    // socket() fails.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    clickConnect("127.0.0.1", "6711");
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(window->recorder.events, QStringList{"error: Can't create new socket"});
    verifyDisplay(false);
}

void TestConnection::hostNameIsNotLookedUp()
{
    FakeListener listener;
    clickConnect("localhost", listener.portText());
    // The attempt goes to 255.255.255.255, and fails there.
    QTRY_COMPARE(window->recorder.errors.size(), 1);
    const QString error = window->recorder.errors.first();
    QVERIFY2((error.startsWith("Windows socket error: ") && error.endsWith(", on API 'connect'"))
                 || error.startsWith("Asynchronous socket error "),
             qPrintable(error));
    QTest::qWait(100);
    QCOMPARE(listener.connectionCount(), 0);
    verifyDisplay(false);
}

void TestConnection::secondClickReplacesThePendingAttempt_data()
{
    QTest::addColumn<bool>("firstRefused");
    QTest::newRow("refused attempt replaced") << true;
    QTest::newRow("attempt to another listener replaced") << false;
}

void TestConnection::secondClickReplacesThePendingAttempt()
{
    QFETCH(bool, firstRefused);
    FakeListener first, second;
    clickConnect("127.0.0.1", firstRefused ? QString::number(closedPort()) : first.portText());
    clickConnect("127.0.0.1", second.portText());
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    QTRY_COMPARE(second.connectionCount(), 1);
    QTest::qWait(200);
    // Only the second attempt's outcome counts.
    QCOMPARE(window->recorder.events, QStringList{"connect"});
    QVERIFY(window->recorder.errors.isEmpty());
    QCOMPARE(second.peer()->state(), QAbstractSocket::ConnectedState);
    if (first.connectionCount() > 0)
        QTRY_COMPARE(first.peer()->state(), QAbstractSocket::UnconnectedState);
    verifyDisplay(true);
}

void TestConnection::textsEditedWhileConnected()
{
    FakeListener first, second;
    clickConnect("127.0.0.1", first.portText());
    QTRY_VERIFY(window->form->ClientSocket1->Active());

    window->form->ebIP->setText("127.1");
    window->form->ebPort->setText(second.portText());
    guard([this] { window->form->ConnectClick(window->form->Connect); });
    QCOMPARE(window->form->ClientSocket1->Address(), std::string("127.0.0.1"));
    QCOMPARE(window->form->ClientSocket1->Port(), int(first.port()));
    QTest::qWait(100);
    QCOMPARE(second.connectionCount(), 0);
    QCOMPARE(first.peer()->state(), QAbstractSocket::ConnectedState);

    QTest::mouseClick(window->form->Disconnect, Qt::LeftButton);
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    QTRY_COMPARE(second.connectionCount(), 1);
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    QCOMPARE(window->form->ClientSocket1->Address(), std::string("127.1"));
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestConnection::closingTheWindowClosesTheConnection_data()
{
    QTest::addColumn<bool>("established");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("connected: closed with a disconnect notification")
        << true << QStringList{"connect", "disconnect"};
    QTest::newRow("attempt under way: released without a notification") << false << QStringList{};
}

void TestConnection::closingTheWindowClosesTheConnection()
{
    QFETCH(bool, established);
    QFETCH(QStringList, events);
    FakeListener listener;
    clickConnect("127.0.0.1", listener.portText());
    if (established)
        QTRY_VERIFY(window->form->ClientSocket1->Active());
    const int descriptor = window->form->ClientSocket1->socketDescriptor();
    QVERIFY(descriptor != sys::InvalidHandle);

    window->form->close();
    window->form.reset();
    // The socket is released at once (nothing else has run to take its
    // number meanwhile).
    QCOMPARE(::fcntl(descriptor, F_GETFD), -1);
    QCOMPARE(errno, EBADF);
    QTest::qWait(100);
    QCOMPARE(window->recorder.events, events);
    QVERIFY(window->recorder.errors.isEmpty());
    // The listener may have accepted the attempt: it sees the end too.
    for (int i = 0; i < listener.connectionCount(); ++i)
        QTRY_COMPARE(listener.peer(i)->state(), QAbstractSocket::UnconnectedState);
}

void TestConnection::notificationsFlowWhileAnErrorBoxIsOpen()
{
    FakeListener resetting, other;
    clickConnect("127.0.0.1", resetting.portText());
    QTRY_VERIFY(window->form->ClientSocket1->Active());

    // The error box runs a loop of its own; meanwhile a second client
    // connects, and the reset is not reported again.
    ClientSocket second;
    second.setPort(other.port());
    int secondConnected = 0;
    second.OnConnect = [&](QObject*, ClientSocket*) { ++secondConnected; };
    int boxes = 0;
    int errorsSeenInBox = 0;
    setErrorPresenter([&](const std::string&) {
        ++boxes;
        second.open();
        QEventLoop box;
        QTimer poll;
        int ticks = 0;
        QObject::connect(&poll, &QTimer::timeout, &box, [&] {
            if ((secondConnected > 0 && ++ticks > 20) || ticks > 500)
                box.quit();
            if (secondConnected == 0 && ++ticks > 500)
                box.quit();
        });
        poll.start(10);
        box.exec();
        errorsSeenInBox = boxes;
    });
    resetting.reset();
    QTRY_COMPARE(boxes, 1);
    QCOMPARE(secondConnected, 1);
    QCOMPARE(errorsSeenInBox, 1);
    QVERIFY(second.Active());
}

void TestConnection::anyErrorInAHandlerIsShownAndTheProgramGoesOn()
{
    FakeListener listener;
    ClientSocket* socket = window->form->ClientSocket1;
    socket->OnConnect = [handler = socket->OnConnect](QObject* sender, ClientSocket* s) {
        handler(sender, s);
        throw std::bad_alloc();
    };
    clickConnect("127.0.0.1", listener.portText());
    QTRY_COMPARE(window->recorder.errors, QStringList{"Out of memory"});
    // The handler's steps before the error stand; the window goes on.
    verifyDisplay(true);
    QTest::mouseClick(window->form->Disconnect, Qt::LeftButton);
    verifyDisplay(false);
    QCOMPARE(window->recorder.errors.size(), 1);
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
