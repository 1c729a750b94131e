// The conversions of the address and port texts.

#include "addresstext.h"

#include <QTest>

// Checks two conversions by tables of inputs and results: a port text to a 32-bit number and then
// to a 16-bit port, and a numeric address text to a 32-bit address. Each _data method fills the
// rows that the test of the same name runs through. The two differ on bad input: the port
// conversion takes the leading part it can read, or 0, while the address conversion returns
// InetAddrNone for the malformed texts listed.
class TestAddressText : public QObject {
    Q_OBJECT
private slots:
    void portText_data();
    void portText();
    void address_data();
    void address();
};

void TestAddressText::portText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("port");

    QTest::newRow("plain") << QByteArray("6711") << 6711 << 6711;
    QTest::newRow("blanks, sign, trailing letters")
        << QByteArray(" \t\n\v\f\r+6711abc") << 6711 << 6711;
    QTest::newRow("leading zeros") << QByteArray("006711") << 6711 << 6711;
    // The port is the low 16 bits of the number: -1 is 0xFFFFFFFF, which leaves 0xFFFF.
    QTest::newRow("minus one wraps to 65535") << QByteArray("-1") << -1 << 65535;
    QTest::newRow("65536 wraps to 0") << QByteArray("65536") << 65536 << 0;
    QTest::newRow("hex stops at the x") << QByteArray("0x50") << 0 << 0;
    QTest::newRow("empty") << QByteArray("") << 0 << 0;
    QTest::newRow("letters only") << QByteArray("port") << 0 << 0;
    QTest::newRow("sign alone") << QByteArray("-") << 0 << 0;
    QTest::newRow("two signs") << QByteArray("+-5") << 0 << 0;
    QTest::newRow("blank after the sign") << QByteArray("- 5") << 0 << 0;
    // The literal is split because \xA0 would otherwise take the digits 6711 into the escape.
    QTest::newRow("byte 0xA0 is no white space") << QByteArray("\xA0"
                                                               "6711")
                                                 << 0 << 0;
    QTest::newRow("largest 32-bit") << QByteArray("2147483647") << 2147483647 << 65535;
    // The expected value is written as a difference because 2147483648 does not fit an int before
    // the minus applies.
    QTest::newRow("wraps past 32 bits") << QByteArray("2147483648") << int(-2147483647 - 1) << 0;
    QTest::newRow("4294967296 + 6711 wraps") << QByteArray("4294974007") << 6711 << 6711;
    // Wraps modulo 2 to the 32nd: the remainder is 1661992959, or 0x630FFFFF, whose low half is
    // 65535.
    QTest::newRow("long digit run")
        << QByteArray("99999999999999999999") << int(1661992959) << 65535;
}

void TestAddressText::portText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    QFETCH(int, port);
    const std::int32_t converted = portFromText(std::string_view(text.constData(), text.size()));
    QCOMPARE(converted, number);
    QCOMPARE(int(wirePort(converted)), port);
}

void TestAddressText::address_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("address");

    const quint32 none = InetAddrNone;
    QTest::newRow("dotted") << QByteArray("127.0.0.1") << 0x7F000001u;
    QTest::newRow("a.b") << QByteArray("127.1") << 0x7F000001u;
    // The last part fills the bytes that are left, two here: 258 is 0x0102.
    QTest::newRow("a.b.c") << QByteArray("10.1.258") << 0x0A010102u;
    QTest::newRow("a alone") << QByteArray("2130706433") << 0x7F000001u;
    QTest::newRow("hex and octal parts") << QByteArray("0x7f.0.0.01") << 0x7F000001u;
    QTest::newRow("octal 017") << QByteArray("017.0.0.1") << 0x0F000001u;
    QTest::newRow("capital X") << QByteArray("0X7F.1") << 0x7F000001u;
    QTest::newRow("trailing white space and more") << QByteArray("127.0.0.1 junk") << 0x7F000001u;
    QTest::newRow("all ones is also the failure value") << QByteArray("255.255.255.255") << none;
    QTest::newRow("host name") << QByteArray("localhost") << none;
    QTest::newRow("empty") << QByteArray("") << none;
    QTest::newRow("leading blank") << QByteArray(" 127.0.0.1") << none;
    QTest::newRow("part over 255") << QByteArray("1.2.3.256") << none;
    QTest::newRow("last of three parts over 16 bits") << QByteArray("1.2.65536") << none;
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << none;
    QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << none;
    QTest::newRow("empty part") << QByteArray("1..3.4") << none;
    // A leading 0 makes the part octal, where 8 is no digit.
    QTest::newRow("8 in octal") << QByteArray("08.0.0.1") << none;
    QTest::newRow("0x without digits") << QByteArray("0x.1") << none;
    QTest::newRow("over 32 bits") << QByteArray("4294967296") << none;
    QTest::newRow("letter after digits") << QByteArray("127.0.0.1a") << none;
    // The length 14 takes in the NUL and the text after it, which a plain literal would lose.
    QTest::newRow("NUL ends the text") << QByteArray("127.0.0.1\0junk", 14) << 0x7F000001u;
}

void TestAddressText::address()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, address);
    QCOMPARE(inetAddr(std::string_view(text.constData(), text.size())), address);
}

QTEST_GUILESS_MAIN(TestAddressText)
#include "tst_addresstext.moc"
