// Sending and receiving through the main window, against a listener on
// loopback that records the exact bytes it receives and sends what the test
// says.

#include "Unit1.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "fakelistener.h"
#include "listenprocess.h"
#include "program.h"
#include "pythonpeer.h"
#include "statusbar.h"
#include "testbytes.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <memory>
#include <unistd.h>

// Drives the real main window with clicks and keys and checks both ends of the connection: the
// bytes the peer received, and what the reply box, buttons, status bar and recorded errors show.
// For each test, init builds a fresh listener and window and hooks the read handler to count
// receives; the test then calls connectToListener, and reply hands over one chunk and waits on
// that count. Bytes move while the event loop runs, so effects on the wire are awaited, while the
// effects of a click can be checked at once. The last two tests talk to listeners in processes of
// their own.
class TestExchange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typedMessageGoesOut_data();
    void typedMessageGoesOut();
    void messageBytes_data();
    void messageBytes();
    void emptyRawMessagePutsNothingOnTheWire();
    void replies_data();
    void replies();
    void entriesFollowOperatorText();
    void aLargeReplyIsTakenInBoundedReceives();
    void sendStateAndFocus();
    void framingIsReadWhenTheReplyArrives_data();
    void framingIsReadWhenTheReplyArrives();
    void characterOutside8BitTextIsNotSent_data();
    void characterOutside8BitTextIsNotSent();
    void sendFailure();
    void receiveFailure();
    void largeMessageToASlowReaderArrivesWholeAndInOrder();
    void resetWhileASendIsQueued();
    void closeWhileASendIsQueued_data();
    void closeWhileASendIsQueued();
    void realHl7Listener();
    void obrantisListen();

private:
    void connectToListener();
    // The peer sends the chunk; waits until the window has read it.
    void reply(const QByteArray& chunk);

    std::unique_ptr<FakeListener> listener;
    std::unique_ptr<WindowFixture> window;
    // Receives since init. One receive makes one entry in the reply box, so tests use the count to
    // tell how the data was split.
    int reads = 0;
};

void TestExchange::initTestCase()
{
    setUpApplication(*qApp);
}

void TestExchange::init()
{
    listener = std::make_unique<FakeListener>();
    // Names the event to be recorded: the failure tests look for "disconnect" in recorder.events
    // to prove that the close sequence came before the error.
    window = std::make_unique<WindowFixture>(QStringList{"disconnect"});
    reads = 0;
    ClientSocket* socket = window->form->ClientSocket1;
    // The capture copies the window's own handler before the assignment replaces it, so the hook
    // calls that handler and not itself.
    socket->OnRead = [this, handler = socket->OnRead](QObject* sender, ClientSocket* s) {
        ++reads;
        handler(sender, s);
    };
    // Keyboard focus needs an active window; without this wait the checks on focusWidget could
    // fail at random.
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
}

void TestExchange::cleanup()
{
    // The window goes first, while its peer still exists, so that it is not left to notice the
    // peer's end while being taken down.
    window.reset();
    listener.reset();
}

void TestExchange::connectToListener()
{
    window->form->ebPort->setText(listener->portText());
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    // Both ends are awaited, since the client can be active before the listener has accepted, and
    // peer() is of use only after that. By default a failed check here leaves only this helper,
    // and the test that called it runs on.
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    QTRY_COMPARE(listener->connectionCount(), 1);
}

void TestExchange::reply(const QByteArray& chunk)
{
    // The count is taken before the write. It rises just before the window's handler runs, but in
    // the same call, so by the time the wait sees the new value the entry stands in the reply box.
    // Waiting for exactly one more read also keeps two chunks sent in turn from merging into one.
    const int before = reads;
    listener->peer()->write(chunk);
    QTRY_COMPARE(reads, before + 1);
}

void TestExchange::typedMessageGoesOut_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("finalBreak");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("raw") << false << false << QByteArray("A\r\nB");
    // The literal is cut after \x0b because A is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    QTest::newRow("framed") << true << false
                            << QByteArray("\x0b"
                                          "A\r\nB\x1c\x0d");
    QTest::newRow("raw with a typed final break") << false << true << QByteArray("A\r\nB\r\n");
    QTest::newRow("framed with a typed final break") << true << true
                                                     << QByteArray("\x0b"
                                                                   "A\r\nB\r\n\x1c\x0d");
}

void TestExchange::typedMessageGoesOut()
{
    QFETCH(bool, framed);
    QFETCH(bool, finalBreak);
    QFETCH(QByteArray, wire);
    connectToListener();
    QTest::keyClicks(window->form->memMsg, "A");
    QTest::keyClick(window->form->memMsg, Qt::Key_Return);
    QTest::keyClicks(window->form->memMsg, "B");
    // Key_Enter is the key of the number pad; it has to make the same break as Key_Return above.
    if (finalBreak)
        QTest::keyClick(window->form->memMsg, Qt::Key_Enter);
    window->form->cbxMLP->setChecked(framed);

    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // Send goes off within the click itself, before any byte has reached the peer, so this needs
    // no wait.
    QVERIFY(!window->form->Send->isEnabled());
    QTRY_COMPARE(listener->bytes(), wire);
    // The message stays; nothing is shown for a send.
    QCOMPARE(window->form->memMsg->toPlainText(), finalBreak ? QString("A\nB\n") : QString("A\nB"));
    QVERIFY(window->form->memReply->document()->isEmpty());
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestExchange::messageBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QByteArray>("wire");

    QByteArray everyByte;
    QString everyCharacter;
    // Leaves 254 characters, each with the code of the byte expected for it. CR and LF are left
    // out because they are rewritten, as the next row shows. NUL is among them, and so is 0xA0,
    // which Qt's toPlainText turns into a plain blank, so a message read that way would fail this
    // row.
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n')
            continue;
        everyByte += char(b);
        everyCharacter += QChar(b);
    }
    QTest::newRow("every 8-bit character but the breaks, byte for byte")
        << everyCharacter << false << everyByte;
    // Eight characters become ten bytes: the lone CR and the lone LF grow by one each, and the CR
    // LF pair stays one break instead of turning into two.
    QTest::newRow("lone CR, lone LF and CR LF each become one CR LF")
        << QString("a\rb\nc\r\nd") << false << QByteArray("a\r\nb\r\nc\r\nd");
    QTest::newRow("blank lines and trailing blanks stay")
        << QString("  x \n\n") << false << QByteArray("  x \r\n\r\n");
    QTest::newRow("empty message, framed") << QString() << true << QByteArray("\x0b\x1c\x0d");
    // Nothing is escaped, so the wire holds 0x0B twice at the start and 0x1C twice before the
    // final CR.
    QTest::newRow("frame bytes typed into the message are sent as they are")
        << QString("\x0b"
                   "A\x1c")
        << true
        << QByteArray("\x0b\x0b"
                      "A\x1c\x1c\x0d");
}

void TestExchange::messageBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, framed);
    QFETCH(QByteArray, wire);
    connectToListener();
    window->form->memMsg->setPlainText(text);
    window->form->cbxMLP->setChecked(framed);
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // Waiting for the length alone lets a wrong byte fail on the next line at once, instead of
    // after the whole wait.
    QTRY_COMPARE(listener->bytes().size(), wire.size());
    QCOMPARE(listener->bytes(), wire);
}

void TestExchange::emptyRawMessagePutsNothingOnTheWire()
{
    connectToListener();
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    QVERIFY(!window->form->Send->isEnabled());
    // That nothing arrives cannot be awaited, so stray bytes get 100 ms to show up.
    QTest::qWait(100);
    QVERIFY(listener->bytes().isEmpty());
    QVERIFY(window->form->ClientSocket1->Active());
    QVERIFY(!window->form->Send->isEnabled());
    // Only a reply enables it again.
    reply("x");
    QVERIFY(window->form->Send->isEnabled());
}

void TestExchange::replies_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("shown");

    // A control byte is shown as the character at U+2400 plus its value: 0x0D gives U+240D and
    // 0x1C gives U+241C.
    const QString cr = QChar(0x240D), lf = QChar(0x240A), vt = QChar(0x240B), fs = QChar(0x241C);
    // Unwrapping takes off the leading 0x0B and the closing 0x1C 0x0D. The CR left over shows as
    // its mark and breaks the line, and the entry then ends with a break of its own, hence two at
    // the end.
    QTest::newRow("framed ACK unwrapped, its final CR kept")
        << true << QList<QByteArray>{"\x0bMSA|AA|1\r\x1c\r"} << "MSA|AA|1" + cr + "\n\n";
    QTest::newRow("framed ACK shown whole with framing off")
        << false << QList<QByteArray>{"\x0bMSA|AA|1\r\x1c\r"}
        << vt + "MSA|AA|1" + cr + "\n" + fs + cr + "\n\n";
    // Framing is judged for each receive by itself: the first chunk lacks the end of the frame and
    // the second its start, so the marks stay in both. Nothing is held back to wait for the rest.
    QTest::newRow("a reply in two reads is two entries, neither unwrapped")
        << true << QList<QByteArray>{"\x0bMSA|", "AA\x1c\r"}
        << vt + "MSA|\n" + "AA" + fs + cr + "\n\n";
    // The data begins and ends like one frame, yet holds another boundary inside. Taking off just
    // the outer bytes would hide that there were two messages.
    QTest::newRow("two frames in one read are one entry, shown raw")
        << true
        << QList<QByteArray>{"\x0b"
                             "A\x1c\r\x0b"
                             "B\x1c\r"}
        << vt + "A" + fs + cr + "\n" + vt + "B" + fs + cr + "\n\n";
    QTest::newRow("empty frame is an empty entry")
        << true << QList<QByteArray>{"\x0b\x1c\r"} << QString("\n");
    QTest::newRow("r1 and r2") << false << QList<QByteArray>{"r1", "r2"} << QString("r1\nr2\n");
    // A break follows the marks of a CR, an LF or a CR LF pair; the pair makes one line end, not
    // two. The last piece, Z, has no mark and gets only the break that ends the entry.
    QTest::newRow("segments stand on lines of their own")
        << false << QList<QByteArray>{"MSH|x\rMSA|AA\r\nERR\nZ"}
        << "MSH|x" + cr + "\nMSA|AA" + cr + lf + "\nERR" + lf + "\nZ\n";
    // Built from numbers because a literal would be cut at its NUL byte. 0x7F has its own sign,
    // U+2421, outside the plain sum, and 0x80 to 0x9F, which have no such signs, appear as
    // hexadecimal in brackets.
    QTest::newRow("every other control byte shows as a mark")
        << false << QList<QByteArray>{latin1Bytes({0x00, 0x01, 0x09, 0x1f, 0x7f, 0x80, 0x9f})}
        << QString::fromUtf8("␀␁␉␟␡⟨80⟩⟨9F⟩\n");
    QTest::newRow("bytes above 0x9F show as their Latin-1 characters")
        << false << QList<QByteArray>{latin1Bytes({0x41, 0xa1, 0xe9, 0xff})}
        << QString("A") + QChar(0xa1) + QChar(0xe9) + QChar(0xff) + "\n";
    // Shown as they are, these two could not be told from a plain blank or from nothing at all.
    QTest::newRow("no-break space and soft hyphen show as marks")
        << false << QList<QByteArray>{latin1Bytes({0x20, 0xa0, 0xad})}
        << QString::fromUtf8(" ⟨A0⟩⟨AD⟩\n");
}

void TestExchange::replies()
{
    QFETCH(bool, framed);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, shown);
    connectToListener();
    window->form->cbxMLP->setChecked(framed);
    for (const QByteArray& chunk : chunks) {
        reply(chunk);
        QVERIFY(window->form->Send->isEnabled());
    }
    QCOMPARE(window->form->memReply->toPlainText(), shown);
    // The caret stands behind the last entry.
    QCOMPARE(window->form->memReply->textCursor().position(),
             window->form->memReply->document()->characterCount() - 1);
}

void TestExchange::entriesFollowOperatorText()
{
    connectToListener();
    window->form->memReply->setPlainText("typed");
    reply("r1");
    reply("r2");
    // Text without a final break gets one in front of the new entry and none after it, and the
    // second entry follows the same rule. Text that ends in a break, as in the next case, still
    // ends in one afterwards, and so does a box that was empty.
    QCOMPARE(window->form->memReply->toPlainText(), QString("typed\nr1\nr2"));
    window->form->memReply->setPlainText("typed\n");
    reply("r3");
    QCOMPARE(window->form->memReply->toPlainText(), QString("typed\nr3\n"));
    QCOMPARE(window->form->memReply->textCursor().position(),
             window->form->memReply->document()->characterCount() - 1);
}

void TestExchange::aLargeReplyIsTakenInBoundedReceives()
{
    connectToListener();
    // Three and a bit receives' worth, in one write, waiting all at once.
    const QByteArray burst = numberedSegments(3 * qsizetype(ClientSocket::ReceiveLimit) + 1000);
    listener->peer()->write(burst);
    listener->peer()->flush();
    QTRY_VERIFY(bytesShown(window->form->memReply).size() >= burst.size());
    // Three full receives still leave a rest, so a fourth is needed. There may be more when the
    // burst arrives in pieces, which is why this is a lower bound.
    QVERIFY(reads >= 4);
    QVERIFY(bytesShown(window->form->memReply) == burst);
}

void TestExchange::sendStateAndFocus()
{
    QVERIFY(!window->form->Send->isEnabled());
    connectToListener();
    QVERIFY(window->form->Send->isEnabled());
    window->form->memMsg->setPlainText("MSH|1");
    window->form->memMsg->setFocus();

    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    QVERIFY(!window->form->Send->isEnabled());
    QTRY_COMPARE(listener->bytes(), QByteArray("MSH|1"));
    reply("ACK");
    QVERIFY(window->form->Send->isEnabled());
    // The reply pulls the focus to Send even though it was in the message box before the click.
    QCOMPARE(QApplication::focusWidget(), window->form->Send);

    // Sent from the keyboard, the focus does not wander on to the port box
    // while Send is off.
    QTest::keyClick(window->form->Send, Qt::Key_Space);
    QVERIFY(!window->form->Send->isEnabled());
    QVERIFY(QApplication::focusWidget() != window->form->ebPort);
    // focusWidget may be null while Send is off; the keys then go to the window itself.
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : window->form.get(),
                     "99");
    QCOMPARE(window->form->ebPort->text(), listener->portText());
    reply("ACK");
    QCOMPARE(QApplication::focusWidget(), window->form->Send);

    // An unsolicited reply is shown like any other and enables Send.
    window->form->memMsg->setFocus();
    // Switched off by hand, so that it is the reply, with no send before it, that turns Send on
    // again.
    window->form->Send->setEnabled(false);
    reply("unasked");
    QVERIFY(window->form->Send->isEnabled());
    QCOMPARE(QApplication::focusWidget(), window->form->Send);
    QCOMPARE(window->form->memReply->toPlainText(), QString("ACK\nACK\nunasked\n"));
}

void TestExchange::framingIsReadWhenTheReplyArrives_data()
{
    QTest::addColumn<bool>("framedAtSend");
    QTest::addColumn<QString>("shown");
    QTest::newRow("checked after a raw send: unwrapped") << false << QString("ok\n");
    QTest::newRow("unchecked after a framed send: raw")
        << true << QString(QChar(0x240B)) + "ok" + QChar(0x241C) + QChar(0x240D) + "\n\n";
}

void TestExchange::framingIsReadWhenTheReplyArrives()
{
    QFETCH(bool, framedAtSend);
    QFETCH(QString, shown);
    connectToListener();
    window->form->memMsg->setPlainText("m");
    window->form->cbxMLP->setChecked(framedAtSend);
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // The message must be out before the box is changed, or the change could affect the send as
    // well as the reply.
    QTRY_VERIFY(!listener->bytes().isEmpty());
    window->form->cbxMLP->setChecked(!framedAtSend);
    reply("\x0bok\x1c\r");
    QCOMPARE(window->form->memReply->toPlainText(), shown);
}

void TestExchange::characterOutside8BitTextIsNotSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("euro sign, the first of two")
        << QString("PID|") + QChar(0x20AC) + QChar(0x4E2D) << "U+20AC";
    // The pair D83D DE00 has to be joined before it is named: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. In the next row 'x' follows D83D, so there is no pair and the half is named by
    // itself.
    QTest::newRow("outside the Basic Multilingual Plane, named whole")
        << "PID|" + QString::fromUcs4(U"\U0001F600") << "U+1F600";
    QTest::newRow("a lone UTF-16 half") << QString("PID|") + QChar(0xD83D) + "x"
                                        << "U+D83D";
}

void TestExchange::characterOutside8BitTextIsNotSent()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    connectToListener();
    window->form->memMsg->setPlainText(text);
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // The refusal comes within the click, so the list is compared without waiting.
    QCOMPARE(window->recorder.errors,
             QStringList{"Message not sent: character " + named + " is not 8-bit text"});
    // No reply will come for a message that was not sent, so Send has to stay on; otherwise the
    // operator could not try again.
    QVERIFY(window->form->Send->isEnabled());
    QVERIFY(window->form->ClientSocket1->Active());
    QTest::qWait(100);
    QVERIFY(listener->bytes().isEmpty());
    // Mended, the same text goes out.
    window->form->memMsg->setPlainText("PID|E");
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // The comparison covers all bytes since the connection was made, so it also proves that the
    // leading "PID|" of the refused text did not slip out.
    QTRY_COMPARE(listener->bytes(), QByteArray("PID|E"));
}

void TestExchange::sendFailure()
{
    connectToListener();
    listener->reset();
    // The reset is reported once, yet the socket still counts as active. It takes the next send to
    // fail and run the close sequence. That send gets EPIPE, because the first error has already
    // used up the pending reset.
    QTRY_COMPARE(window->recorder.errors.size(), 1);
    QVERIFY(window->form->ClientSocket1->Active());

    window->form->memMsg->setPlainText("MSH|after the reset");
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    const QString expected = QString("Windows socket error: %1 (%2), on API 'send'")
                                 .arg(std::strerror(EPIPE))
                                 .arg(EPIPE);
    QCOMPARE(window->recorder.errors.last(), expected);
    // The close sequence ran before the error was shown.
    QCOMPARE(window->recorder.events.mid(window->recorder.events.size() - 2),
             (QStringList{"disconnect", "error: " + expected}));
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    QVERIFY(!window->form->Send->isEnabled());
    QVERIFY(window->form->Connect->isEnabled());
    // The unsent message stays in its box, ready for another try after a new connection.
    QCOMPARE(window->form->memMsg->toPlainText(), QString("MSH|after the reset"));
    QVERIFY(window->form->memReply->document()->isEmpty());
}

void TestExchange::receiveFailure()
{
    connectToListener();
    // Put a pipe with data waiting where the socket was: the readiness and
    // the byte count are real, and the receive call fails (not a socket).
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    QCOMPARE(::write(pipeEnds[1], "x", 1), ssize_t(1));
    // dup2 closes the TCP socket and puts the pipe under the same descriptor number, which the
    // window goes on using. The copy keeps the pipe's read end open after the original is closed,
    // and the write end stays open to the end of the test so that the pipe does not report a
    // hang-up.
    QVERIFY(::dup2(pipeEnds[0], window->form->ClientSocket1->socketDescriptor()) >= 0);
    ::close(pipeEnds[0]);

    const QString expected = QString("Windows socket error: %1 (%2), on API 'recv'")
                                 .arg(std::strerror(ENOTSOCK))
                                 .arg(ENOTSOCK);
    QTRY_COMPARE(window->recorder.errors, QStringList{expected});
    QCOMPARE(window->recorder.events, (QStringList{"disconnect", "error: " + expected}));
    QVERIFY(!window->form->ClientSocket1->Active());
    QVERIFY(!window->form->Send->isEnabled());
    QVERIFY(window->form->memReply->document()->isEmpty());
    ::close(pipeEnds[1]);
}

void TestExchange::largeMessageToASlowReaderArrivesWholeAndInOrder()
{
    // Set before connecting, so the peer leaves everything unread from the start; the connection
    // then fills up and the rest has to queue in the window.
    listener->setAutoRead(false);
    connectToListener();

    const NumberedMessage message = numberedMessage(8 * 1024 * 1024);
    window->form->memMsg->setPlainText(message.text);
    window->form->cbxMLP->setChecked(true);
    QByteArray expected = "\x0b" + message.wire + "\x1c\x0d";

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // The click returns with most of the message still queued.
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);

    // A reply while the message is still going out enables Send; a second
    // message queues behind the first.
    listener->peer()->write("busy");
    QTRY_VERIFY(window->form->Send->isEnabled());
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);
    window->form->memMsg->setPlainText("SECOND");
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // Framing is still on, so the second message adds nine bytes: six letters and three for the
    // frame. It must not cut into the first.
    expected += "\x0bSECOND\x1c\x0d";

    // The peer reads slowly, a little at a time, while the loop runs.
    for (int round = 0; round < 20000 && listener->bytes().size() < expected.size(); ++round) {
        // At 256 KiB a round the 8 MiB need at least 32 rounds. The limit of 20000 rounds ends the
        // loop if the bytes stop coming, and the size check then fails with both numbers.
        listener->drain(0, 256 * 1024);
        QTest::qWait(1);
    }
    QCOMPARE(listener->bytes().size(), expected.size());
    // Compared with QVERIFY, for QCOMPARE would try to print megabytes on a mismatch.
    QVERIFY(listener->bytes() == expected);
    QCOMPARE(window->form->ClientSocket1->pendingOutput(), std::size_t(0));
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestExchange::resetWhileASendIsQueued()
{
    listener->setAutoRead(false);
    connectToListener();
    QString text;
    for (int i = 0; i < 50000; ++i)
        text += QString(80, QChar('x')) + '\n';
    // 50000 lines of 80 characters and a break: about 4.1 million bytes once each break is CR LF,
    // more than the connection takes while the peer does not read.
    window->form->memMsg->setPlainText(text);
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);

    // Unlike in sendFailure there is output waiting here, so the reset ends in a failed send and
    // the connection closes without another click.
    listener->reset();
    QTRY_COMPARE(window->recorder.errors.size(), 1);
    // Leaves time for a second error, which the comparison below would catch.
    QTest::qWait(200);
    // One error, for the send that can no longer complete; the rest dropped.
    QCOMPARE(window->recorder.errors.size(), 1);
    QVERIFY2(window->recorder.errors.first().endsWith(", on API 'send'"),
             qPrintable(window->recorder.errors.first()));
    QCOMPARE(window->recorder.events.first(), QString("disconnect"));
    QVERIFY(!window->form->ClientSocket1->Active());
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    QCOMPARE(window->form->ClientSocket1->pendingOutput(), std::size_t(0));
}

void TestExchange::closeWhileASendIsQueued_data()
{
    QTest::addColumn<QString>("closedBy");
    QTest::addColumn<QString>("reported");
    QTest::newRow("peer closes in order") << "peer"
                                          << "Connection closed by peer";
    QTest::newRow("operator clicks Disconnect") << "operator"
                                                << "Connection closed";
    QTest::newRow("window closed: dropped without a word") << "window" << QString();
}

void TestExchange::closeWhileASendIsQueued()
{
    QFETCH(QString, closedBy);
    QFETCH(QString, reported);
    listener->setAutoRead(false);
    connectToListener();
    const NumberedMessage message = numberedMessage(8 * 1024 * 1024);
    window->form->memMsg->setPlainText(message.text);
    window->form->cbxMLP->setChecked(true);
    const QByteArray wire = "\x0b" + message.wire + "\x1c\x0d";
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    QVERIFY(window->form->ClientSocket1->pendingOutput() > 0);

    if (closedBy == "peer") {
        // An orderly close: the peer ends its side and still reads.
        QCOMPARE(::shutdown(int(listener->peer()->socketDescriptor()), SHUT_WR), 0);
        QTRY_VERIFY(!window->form->ClientSocket1->Active());
    } else if (closedBy == "operator") {
        QTest::mouseClick(window->form->Disconnect, Qt::LeftButton);
    } else {
        // From here on window->form is null. The recorder belongs to the fixture and can still be
        // read, but the checks on the form at the end must not be reached, which the early return
        // sees to.
        window->form.reset();
    }

    // What the connection took before the close still reaches the peer;
    // the box counts exactly the rest.
    const auto peerAtEnd = [&] {
        // Both conditions count: the peer may have seen the end of the connection while received
        // bytes still wait to be drained, and leaving then would make the arrived count too small.
        return listener->peer()->state() != QAbstractSocket::ConnectedState
               && listener->peer()->bytesAvailable() == 0;
    };
    for (int round = 0; round < 20000 && !peerAtEnd(); ++round) {
        listener->drain(0, 1 << 20);
        QTest::qWait(1);
    }
    QVERIFY(peerAtEnd());
    const QByteArray arrived = listener->bytes();
    // Proves that the close did cut the message short; had all of it arrived, the count of unsent
    // bytes would not be tested.
    QVERIFY(arrived.size() < wire.size());
    QVERIFY(arrived == wire.left(arrived.size()));
    if (reported.isEmpty()) {
        QVERIFY(window->recorder.errors.isEmpty());
        return;
    }
    // The total counts the three frame bytes too. With 1000 bytes on the wire and 600 arrived, the
    // text would end in "400 of 1000 bytes not sent".
    QCOMPARE(window->recorder.errors, QStringList{QString("%1: %2 of %3 bytes not sent")
                                                      .arg(reported)
                                                      .arg(wire.size() - arrived.size())
                                                      .arg(wire.size())});
    // After the close sequence, once.
    QCOMPARE(window->recorder.events,
             (QStringList{"disconnect", "error: " + window->recorder.errors.first()}));
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    QCOMPARE(window->form->ClientSocket1->pendingOutput(), std::size_t(0));
}

void TestExchange::realHl7Listener()
{
    // Debian's python3-hl7 runs an MLLP server that answers with its own ACK
    // and prints the port, then each ACK it sent, in hexadecimal.
    PythonPeer peer("hl7_listener.py");
    QVERIFY2(!peer.port.isEmpty(), peer.process.readAllStandardError().constData());

    window->form->ebPort->setText(peer.port);
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    window->form->cbxMLP->setChecked(true);
    window->form->memMsg->setFocus();
    for (const char* segment :
         {"MSH|^~\\&|OBRANTIS|TEST|LISTENER|TEST|20260101120000||ADT^A01|MSG00001|P|2.5",
          "EVN|A01|20260101120000", "PID|1||PATID1234^^^TEST^MR||JONES^WILLIAM^A||19610615|M"}) {
        QTest::keyClicks(window->form->memMsg, segment);
        QTest::keyClick(window->form->memMsg, Qt::Key_Return);
    }
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    // The answer comes from another process, so it gets 20 seconds. Exactly one read is expected,
    // for an ACK split over two would not be unwrapped.
    QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 20000);
    const QByteArray ackLine = peer.line(20000);
    QVERIFY2(ackLine.startsWith("ACK "), ackLine.constData());
    // Drops the four characters of "ACK " and turns the hexadecimal back into the bytes the server
    // says it sent, which makes them an independent measure for the reply box.
    const QByteArray ack = QByteArray::fromHex(ackLine.mid(4));

    QVERIFY(ack.startsWith("MSH|"));
    QVERIFY(ack.contains("\rMSA|AA|MSG00001"));
    QVERIFY(ack.endsWith('\r'));
    // The entry is the ACK, unwrapped, final CR included.
    const QString shown = QString::fromLatin1(ack).replace("\r", QString(QChar(0x240D)) + "\n");
    // The ACK ends in CR, so the text already ends in a break, and the entry adds its own.
    QCOMPARE(window->form->memReply->toPlainText(), shown + "\n");
    QVERIFY(window->recorder.errors.isEmpty());
}

void TestExchange::obrantisListen()
{
    // The listener of this project: the window's message arrives as it was
    // sent, and its acknowledgement stands in the reply box.
    ListenProcess peer({"--show", "raw"});
    QVERIFY2(peer.err.startsWith("listening on 127.0.0.1:"), peer.err.constData());
    window->form->ebPort->setText(QString::number(peer.port));
    QTest::mouseClick(window->form->Connect, Qt::LeftButton);
    QTRY_VERIFY(window->form->ClientSocket1->Active());
    window->form->cbxMLP->setChecked(true);
    window->form->memMsg->setFocus();
    QTest::keyClicks(window->form->memMsg,
                     "MSH|^~\\&|OBRANTIS|TEST|LISTENER|TEST|20260101120000||ADT^A01|"
                     "MSG00002|P|2.5");
    QTest::keyClick(window->form->memMsg, Qt::Key_Return);
    QTest::keyClicks(window->form->memMsg, "PID|1||PATID1234^^^TEST^MR||JONES^WILLIAM^A");
    QTest::mouseClick(window->form->Send, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 20000);

    const QString shown = window->form->memReply->toPlainText();
    // The names are swapped against the message sent: the listener is now the sender and OBRANTIS
    // the receiver.
    QVERIFY2(shown.startsWith("MSH|^~\\&|LISTENER|TEST|OBRANTIS|TEST|"), qPrintable(shown));
    QVERIFY2(shown.contains("||ACK^A01^ACK|"), qPrintable(shown));
    // The CR mark right behind the number shows that the field ends there and is not the start of
    // a longer one.
    QVERIFY2(shown.contains(QString("MSA|AA|MSG00002") + QChar(0x240D)), qPrintable(shown));
    QVERIFY(window->recorder.errors.isEmpty());
    QVERIFY(peer.process.processId() > 0);
    // The listener is stopped before its output is compared, so that the output is complete;
    // SIGTERM must count as a normal end, with exit code 0.
    QCOMPARE(peer.stop(SIGTERM), 0);
    // What the listener took is the message as the window put it on the
    // wire, its lines apart by CR LF as the text box holds them.
    QCOMPARE(peer.out,
             QByteArray("MSH|^~\\&|OBRANTIS|TEST|LISTENER|TEST|20260101120000||ADT^A01|MSG00002|P|"
                        "2.5\r\nPID|1||PATID1234^^^TEST^MR||JONES^WILLIAM^A"));
    QVERIFY(peer.err.contains(": ADT^A01 MSG00002: AA\n"));
}

QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
