// The wire text on its own, without a window or a socket: what goes out for a
// message text, which texts cannot go out, and how received bytes are shown.

#include "testbytes.h"
#include "wiretext.h"

#include <QTest>

namespace {

// Reads up to the terminating zero, so an expected text cannot hold a zero character itself; the
// rows below spell that byte as its visible symbol.
QString marks(const char16_t* text)
{
    return QString::fromUtf16(text);
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row.
// QFETCH finds a value by column name and type, so a column renamed or retyped there must change
// here too.
class TestWireText : public QObject {
    Q_OBJECT
private slots:
    void sendableText_data();
    void sendableText();
    void unsendableText_data();
    void unsendableText();
    void pieces_data();
    void pieces();
    void replyShown_data();
    void replyShown();
};

void TestWireText::sendableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");

    QString everyCharacter;
    QByteArray everyByte;
    for (int c = 0; c < 256; ++c) {
        // A line feed goes out as two bytes and would break the one-to-one match; it has its own
        // rows below. CR stays in, so a lone CR must go out as one byte.
        if (c == '\n')
            continue;
        everyCharacter += QChar(c);
        everyByte += char(c);
    }
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("every 8-bit character but the line feed, byte for byte")
        << everyCharacter << everyByte;
    QTest::newRow("paragraph break becomes CR LF")
        << QString("A") + QChar(QChar::ParagraphSeparator) + "B" << QByteArray("A\r\nB");
    QTest::newRow("line break within a paragraph becomes CR LF")
        << QString("A") + QChar(QChar::LineSeparator) + "B" << QByteArray("A\r\nB");
    QTest::newRow("line feed becomes CR LF") << QString("A\nB\n") << QByteArray("A\r\nB\r\n");
    QTest::newRow("breaks only") << QString("\n\n") << QByteArray("\r\n\r\n");
    QTest::newRow("blanks and tabs stay") << QString(" \tx \t") << QByteArray(" \tx \t");
}

void TestWireText::sendableText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    const MessageText message = messageBytes(text);
    QVERIFY(!message.unsendable);
    QCOMPARE(QByteArray::fromStdString(message.bytes), wire);
}

void TestWireText::unsendableText_data()
{
    QTest::addColumn<QString>("text");
    // The value streamed into a row must have the column's exact type, hence the u suffix on the
    // numbers.
    QTest::addColumn<uint>("character");
    QTest::addColumn<QString>("shown");

    QTest::newRow("euro sign") << "PID|" + QString(QChar(0x20AC)) << 0x20ACu
                               << "Message not sent: character U+20AC is not 8-bit text";
    QTest::newRow("just above Latin-1") << QString(QChar(0x100)) << 0x100u
                                        << "Message not sent: character U+0100 is not 8-bit text";
    QTest::newRow("the first of two is named")
        << QString("a") + QChar(0x4E2D) + QChar(0x20AC) << 0x4E2Du
        << "Message not sent: character U+4E2D is not 8-bit text";
    // UTF-16 holds this character as the halves D83D and DE00, which must be joined before it is
    // named: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    QTest::newRow("outside the Basic Multilingual Plane, named whole")
        << "x" + QString::fromUcs4(U"\U0001F600") << 0x1F600u
        << "Message not sent: character U+1F600 is not 8-bit text";
    QTest::newRow("the last character there is")
        << QString::fromUcs4(U"\U0010FFFD") << 0x10FFFDu
        << "Message not sent: character U+10FFFD is not 8-bit text";
    // The x after the half is no second half, so the half is named by its own value and not joined
    // with what follows.
    QTest::newRow("a lone first half") << QString(QChar(0xD83D)) + "x" << 0xD83Du
                                       << "Message not sent: character U+D83D is not 8-bit text";
    QTest::newRow("a lone second half at the end")
        << QString("x") + QChar(0xDE00) << 0xDE00u
        << "Message not sent: character U+DE00 is not 8-bit text";
}

void TestWireText::unsendableText()
{
    QFETCH(QString, text);
    QFETCH(uint, character);
    QFETCH(QString, shown);
    const MessageText message = messageBytes(text);
    // Must come before the dereference: QVERIFY leaves the function when it fails, so an empty
    // optional is not read below.
    QVERIFY(message.unsendable);
    QCOMPARE(uint(*message.unsendable), character);
    // Nothing of the text is kept for the wire.
    QVERIFY(message.bytes.empty());
    // The leading :: is needed, since inside the class the plain name finds the test slot and not
    // the free function.
    QCOMPARE(QString::fromStdString(::unsendableText(*message.unsendable)), shown);
}

void TestWireText::pieces_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QByteArray>("wire");
    // 0 stands for nothing unsendable. It cannot be mistaken for a character, because character 0
    // is 8-bit and goes out.
    QTest::addColumn<uint>("unsendable");

    QTest::newRow("one block") << QStringList{"MSH|1"} << QByteArray("MSH|1") << 0u;
    // Three blocks have two breaks between them, so an empty last block leaves the wire text
    // ending in CR LF.
    QTest::newRow("blocks become lines")
        << QStringList{"MSH|1", "PID|1", ""} << QByteArray("MSH|1\r\nPID|1\r\n") << 0u;
    QTest::newRow("a break within a block")
        << QStringList{QString("A") + QChar(QChar::LineSeparator) + "B", "C"}
        << QByteArray("A\r\nB\r\nC") << 0u;
    QTest::newRow("empty blocks") << QStringList{"", "", ""} << QByteArray("\r\n\r\n") << 0u;
    // The first block is sendable and already appended when the second fails; its bytes must still
    // be gone from the result.
    QTest::newRow("a later block stops it all")
        << QStringList{"MSH|1", "PID|" + QString::fromUcs4(U"\U0001F600")} << QByteArray()
        << 0x1F600u;
}

void TestWireText::pieces()
{
    QFETCH(QStringList, blocks);
    QFETCH(QByteArray, wire);
    QFETCH(uint, unsendable);
    MessageBuilder builder;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Breaks go between blocks only, so a single block gets none.
        if (i > 0)
            builder.lineBreak();
        builder.appendPiece(blocks[i]);
    }
    const MessageText message = builder.take();
    QCOMPARE(QByteArray::fromStdString(message.bytes), wire);
    QCOMPARE(uint(message.unsendable.value_or(0)), unsendable);
    // The same as the whole text at once.
    const MessageText whole = messageBytes(blocks.join(QChar(QChar::ParagraphSeparator)));
    QCOMPARE(whole.bytes, message.bytes);
    // Compares the optionals themselves, so unlike the value_or(0) check above it tells an empty
    // one from one holding 0.
    QCOMPARE(whole.unsendable, message.unsendable);
}

void TestWireText::replyShown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("printable bytes as they are") << QByteArray("MSA|AA|1") << "MSA|AA|1";
    QTest::newRow("CR shows and ends the line") << QByteArray("A\rB") << marks(u"A␍\nB");
    QTest::newRow("LF shows and ends the line") << QByteArray("A\nB") << marks(u"A␊\nB");
    QTest::newRow("CR LF is one line end") << QByteArray("A\r\nB") << marks(u"A␍␊\nB");
    // The first CR is not followed by LF and ends its line alone; the second pairs with the LF, so
    // two line ends come from three bytes.
    QTest::newRow("CR CR LF: a CR, then one line end")
        << QByteArray("A\r\r\nB") << marks(u"A␍\n␍␊\nB");
    QTest::newRow("LF CR: two line ends") << QByteArray("A\n\rB") << marks(u"A␊\n␍\nB");
    QTest::newRow("frame bytes") << QByteArray("\x0bMSA\r\x1c\r") << marks(u"␋MSA␍\n␜␍\n");
    QTest::newRow("every other control byte")
        << latin1Bytes({0x00, 0x01, 0x09, 0x1b, 0x1f, 0x7f}) << marks(u"␀␁␉␛␟␡");
    QTest::newRow("C1 bytes in hexadecimal")
        << latin1Bytes({0x80, 0x8d, 0x9f}) << marks(u"⟨80⟩⟨8D⟩⟨9F⟩");
    // Shown as themselves these two would look like a plain blank or like nothing; the ordinary
    // blank before them stays as it is.
    QTest::newRow("no-break space and soft hyphen in hexadecimal")
        << latin1Bytes({0x20, 0xa0, 0xad}) << marks(u" ⟨A0⟩⟨AD⟩");
    QTest::newRow("other bytes above 0x9F as Latin-1")
        << latin1Bytes({0xa1, 0xac, 0xae, 0xe9, 0xff}) << marks(u"¡¬®éÿ");
}

void TestWireText::replyShown()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    // The size is passed along because a view made from the pointer alone would stop at the first
    // zero byte, and one row begins with one.
    QCOMPARE(replyDisplayText(std::string_view(reply.constData(), std::size_t(reply.size()))),
             shown);
}

QTEST_GUILESS_MAIN(TestWireText)
#include "tst_wiretext.moc"
