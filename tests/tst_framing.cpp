// The MLLP frame functions.

#include "mllp.h"

#include <QTest>

namespace {

std::string bytes(const QByteArray& a)
{
    return std::string(a.constData(), std::size_t(a.size()));
}
QByteArray array(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

class TestFraming : public QObject {
    Q_OBJECT
private slots:
    void wrap_data();
    void wrap();
    void frames_data();
    void frames();
    void notFrames_data();
    void notFrames();
    void roundTrip_data();
    void roundTrip();
};

void TestFraming::wrap_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("empty text") << QByteArray() << QByteArray("\x0b\x1c\x0d");
    QTest::newRow("A CR LF B keeps its line break") << QByteArray("A\r\nB")
                                                    << QByteArray("\x0b"
                                                                  "A\r\nB\x1c\x0d");
    QTest::newRow("frame bytes in the text are wrapped all the same")
        << QByteArray("\x0b"
                      "x\x1c\x0d")
        << QByteArray("\x0b\x0b"
                      "x\x1c\x0d\x1c\x0d");
    QTest::newRow("NUL is payload") << QByteArray("a\0b", 3)
                                    << QByteArray("\x0b"
                                                  "a\0b\x1c\x0d",
                                                  6);
}

void TestFraming::wrap()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, frame);
    QCOMPARE(array(WrapMllpFrame(bytes(text))), frame);
}

void TestFraming::frames_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("empty frame") << QByteArray("\x0b\x1c\x0d") << QByteArray();
    QTest::newRow("payload keeps its final CR")
        << QByteArray("\x0bMSA|AA|1\r\x1c\x0d") << QByteArray("MSA|AA|1\r");
    QTest::newRow("one-byte payload CR") << QByteArray("\x0b\x0d\x1c\x0d") << QByteArray("\x0d");
    QTest::newRow("inner start byte, lone FS and lone CR are payload")
        << QByteArray("\x0b\x61\x0b\x62\x1c\x63\x0d\x1c\x0d")
        << QByteArray("\x61\x0b\x62\x1c\x63\x0d");
    QTest::newRow("every byte value but the end pair")
        << QByteArray("\x0b") + QByteArray("\x00\x01\x7f\x80\xff\x1c\x1c", 7)
               + QByteArray("\x1c\x0d")
        << QByteArray("\x00\x01\x7f\x80\xff\x1c\x1c", 7);
}

void TestFraming::frames()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, payload);
    QVERIFY(IsMllpFrame(bytes(chunk)));
    QCOMPARE(array(UnwrapMllpFrame(bytes(chunk))), payload);
}

void TestFraming::notFrames_data()
{
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("start byte alone") << QByteArray("\x0b");
    QTest::newRow("start byte and FS") << QByteArray("\x0b\x1c");
    QTest::newRow("end bytes alone") << QByteArray("\x1c\x0d");
    QTest::newRow("frame and LF") << QByteArray("\x0b"
                                                "A\x1c\x0d\n");
    QTest::newRow("two frames") << QByteArray("\x0b"
                                              "A\x1c\x0d\x0b"
                                              "B\x1c\x0d");
    QTest::newRow("frame and the start of another") << QByteArray("\x0b"
                                                                  "A\x1c\x0d\x0b"
                                                                  "B");
    QTest::newRow("first piece of a split frame") << QByteArray("\x0bMSH|^~\\&|");
    QTest::newRow("last piece of a split frame") << QByteArray("MSA|AA|1\r\x1c\x0d");
    QTest::newRow("something before the start byte") << QByteArray(" \x0b"
                                                                   "A\x1c\x0d");
    QTest::newRow("FS without CR at the end") << QByteArray("\x0b"
                                                            "A\x1c");
    QTest::newRow("CR FS at the end") << QByteArray("\x0b"
                                                    "A\x0d\x1c");
    QTest::newRow("plain text") << QByteArray("MSA|AA|1\r");
}

void TestFraming::notFrames()
{
    QFETCH(QByteArray, chunk);
    QVERIFY(!IsMllpFrame(bytes(chunk)));
    QCOMPARE(array(UnwrapMllpFrame(bytes(chunk))), chunk);
}

void TestFraming::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("comesBack");

    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    QTest::newRow("HL7 message") << QByteArray("MSH|^~\\&|A|B\r\nPID|1\r\n") << true;
    QTest::newRow("every byte value once (no FS CR pair)") << everyByte << true;
    QTest::newRow("text holding FS CR is not a frame once wrapped") << QByteArray("a\x1c\x0d"
                                                                                  "b")
                                                                    << false;
}

void TestFraming::roundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, comesBack);
    const std::string frame = WrapMllpFrame(bytes(text));
    QCOMPARE(frame.size(), std::size_t(text.size()) + 3);
    QCOMPARE(IsMllpFrame(frame), comesBack);
    QCOMPARE(array(UnwrapMllpFrame(frame)), comesBack ? text : array(frame));
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
