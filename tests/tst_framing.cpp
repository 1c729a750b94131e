// The MLLP frame functions, and the reader that gathers frames from reads.

#include "framereader.h"
#include "mllp.h"

#include <QTest>

#include <limits>
#include <string>
#include <vector>

// Lets the type be a test data column. It has to stand outside any namespace and before the first
// use in addColumn or QFETCH.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// The size is passed along because a string built from the pointer alone would end at the first
// NUL, which is valid payload here.
std::string bytes(const QByteArray& a)
{
    return std::string(a.constData(), std::size_t(a.size()));
}
QByteArray array(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. The first four pairs test functions on a whole chunk; framesFromReads and
// headOfAFramePastTheLimit test the reader, which keeps state between reads.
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
    void framesFromReads_data();
    void framesFromReads();
    void headOfAFramePastTheLimit();
};

void TestFraming::wrap_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("frame");

    // The framing alone takes three bytes: 0x0B in front, 0x1C 0x0D behind.
    QTest::newRow("empty text") << QByteArray() << QByteArray("\x0b\x1c\x0d");
    // The literal is cut after \x0b because a hex escape takes in every hex digit that follows:
    // "\x0bA" would be read as the single escape \x0ba. Other rows are cut for the same reason.
    QTest::newRow("A CR LF B keeps its line break") << QByteArray("A\r\nB")
                                                    << QByteArray("\x0b"
                                                                  "A\r\nB\x1c\x0d");
    // Wrapping neither escapes nor refuses frame bytes. The result holds an inner end pair and so
    // no longer passes for one frame, as roundTrip shows.
    QTest::newRow("frame bytes in the text are wrapped all the same")
        << QByteArray("\x0b"
                      "x\x1c\x0d")
        << QByteArray("\x0b\x0b"
                      "x\x1c\x0d\x1c\x0d");
    // Both lengths are given because the text holds a NUL: 3 bytes of text and 3 of framing make
    // 6.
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
    // Just the last two bytes are the end. The CR before FS closes the segment and stays in the
    // payload.
    QTest::newRow("payload keeps its final CR")
        << QByteArray("\x0bMSA|AA|1\r\x1c\x0d") << QByteArray("MSA|AA|1\r");
    // The first CR must not be taken for part of the end, though it stands directly before FS.
    QTest::newRow("one-byte payload CR") << QByteArray("\x0b\x0d\x1c\x0d") << QByteArray("\x0d");
    // FS followed by anything but CR, and CR without FS before it, do not end a frame.
    QTest::newRow("inner start byte, lone FS and lone CR are payload")
        << QByteArray("\x0b\x61\x0b\x62\x1c\x63\x0d\x1c\x0d")
        << QByteArray("\x61\x0b\x62\x1c\x63\x0d");
    // A sample of values from both ends of the byte range. The payload's two FS and the end's own
    // make three in a row before the CR; the third alone belongs to the end. The length 7 carries
    // the NUL.
    QTest::newRow("every byte value but the end pair")
        << QByteArray("\x0b") + QByteArray("\x00\x01\x7f\x80\xff\x1c\x1c", 7)
               + QByteArray("\x1c\x0d")
        << QByteArray("\x00\x01\x7f\x80\xff\x1c\x1c", 7);
}

void TestFraming::frames()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, payload);
    // Checked before unwrapping, because UnwrapMllpFrame hands back what is not a frame unchanged
    // and would not say why the payload differs.
    QVERIFY(IsMllpFrame(bytes(chunk)));
    QCOMPARE(array(UnwrapMllpFrame(bytes(chunk))), payload);
}

// IsMllpFrame must hold for exactly one complete frame. These rows lack a part of it or have
// something over.
void TestFraming::notFrames_data()
{
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("start byte alone") << QByteArray("\x0b");
    // Start and FS are there, but two bytes cannot hold the three that framing needs.
    QTest::newRow("start byte and FS") << QByteArray("\x0b\x1c");
    QTest::newRow("end bytes alone") << QByteArray("\x1c\x0d");
    QTest::newRow("frame and LF") << QByteArray("\x0b"
                                                "A\x1c\x0d\n");
    // Starts and ends as a frame does, so looking at the first and last bytes is not enough: the
    // end pair in the middle must rule it out.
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
    // The right two bytes in the wrong order.
    QTest::newRow("CR FS at the end") << QByteArray("\x0b"
                                                    "A\x0d\x1c");
    QTest::newRow("plain text") << QByteArray("MSA|AA|1\r");
}

void TestFraming::notFrames()
{
    QFETCH(QByteArray, chunk);
    QVERIFY(!IsMllpFrame(bytes(chunk)));
    // What is not a frame comes back byte for byte, so a caller may unwrap any chunk without
    // losing data.
    QCOMPARE(array(UnwrapMllpFrame(bytes(chunk))), chunk);
}

void TestFraming::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("comesBack");

    // In ascending order 0x1C is followed by 0x1D, and 0x0D comes after 0x0C, so the end pair
    // never forms.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    QTest::newRow("HL7 message") << QByteArray("MSH|^~\\&|A|B\r\nPID|1\r\n") << true;
    QTest::newRow("every byte value once (no FS CR pair)") << everyByte << true;
    // Wrapped, this is 0B 61 1C 0D 62 1C 0D, with an end pair before the last two bytes.
    QTest::newRow("text holding FS CR is not a frame once wrapped") << QByteArray("a\x1c\x0d"
                                                                                  "b")
                                                                    << false;
}

void TestFraming::roundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, comesBack);
    const std::string frame = WrapMllpFrame(bytes(text));
    // Framing adds three bytes whatever the text holds.
    QCOMPARE(frame.size(), std::size_t(text.size()) + 3);
    QCOMPARE(IsMllpFrame(frame), comesBack);
    // If the text holds the end pair, unwrapping returns the frame with its framing still on.
    QCOMPARE(array(UnwrapMllpFrame(frame)), comesBack ? text : array(frame));
}

// Gives the rows a typed vector to stream. The items are C strings, so no read or frame in the
// table can hold a NUL. The two pointers cannot turn into strings, so the braces pick the
// constructor for a range.
std::vector<std::string> list(std::initializer_list<const char*> items)
{
    return {items.begin(), items.end()};
}

void TestFraming::framesFromReads_data()
{
    QTest::addColumn<std::vector<std::string>>("reads");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<std::vector<std::string>>("frames");
    // Each frame's whole payload size; larger than its payload when cut.
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<QByteArray>("stray");
    QTest::addColumn<QByteArray>("pending");
    // The largest qsizetype: it also fits std::size_t, to which the test converts it, and no row
    // comes near it.
    const qsizetype none = std::numeric_limits<qsizetype>::max();

    QTest::newRow("one frame in one read")
        << list({"\x0bMSA|AA\r\x1c\r"}) << none << list({"MSA|AA\r"}) << QList<qsizetype>{7}
        << QByteArray() << QByteArray();
    // The end pair is cut between reads, so the reader has to remember the FS until the next byte
    // decides.
    QTest::newRow("one frame over three reads")
        << list({"\x0bMSA", "|AA\r\x1c", "\r"}) << none << list({"MSA|AA\r"}) << QList<qsizetype>{7}
        << QByteArray() << QByteArray();
    QTest::newRow("a byte at a time") << list({"\x0b", "A", "\x1c", "\r"}) << none << list({"A"})
                                      << QList<qsizetype>{1} << QByteArray() << QByteArray();
    QTest::newRow("bytes before the start are stray")
        << list({"\r\nxy\x0b"
                 "A\x1c\r"})
        << none << list({"A"}) << QList<qsizetype>{1} << QByteArray("\r\nxy") << QByteArray();
    QTest::newRow("two frames in one read")
        << list({"\x0b"
                 "A\x1c\r\x0b"
                 "B\x1c\r"})
        << none << list({"A", "B"}) << QList<qsizetype>{1, 1} << QByteArray() << QByteArray();
    // What is pending includes the start byte of the unfinished frame.
    QTest::newRow("a frame and the start of the next")
        << list({"\x0b"
                 "A\x1c\r\x0b"
                 "B"})
        << none << list({"A"}) << QList<qsizetype>{1} << QByteArray()
        << QByteArray("\x0b"
                      "B");
    // Five bytes: A, FS, B, CR, C.
    QTest::newRow("a lone FS or CR inside is payload")
        << list({"\x0b"
                 "A\x1c"
                 "B\rC\x1c\r"})
        << none
        << list({"A\x1c"
                 "B\rC"})
        << QList<qsizetype>{5} << QByteArray() << QByteArray();
    QTest::newRow("no start byte at all")
        << list({"garbage\r"}) << none << list({}) << QList<qsizetype>{} << QByteArray("garbage\r")
        << QByteArray();

    // A limit on the payload: what is past it is counted and dropped.
    QTest::newRow("a frame at the limit is whole")
        << list({"\x0b"
                 "ABC\x1c\r"})
        << qsizetype(3) << list({"ABC"}) << QList<qsizetype>{3} << QByteArray() << QByteArray();
    // After ABC the FS may be a fourth payload byte or the start of the end. It must not count
    // against the limit until the next read settles that.
    QTest::newRow("at the limit, FS ending a read, CR the next")
        << list({"\x0b"
                 "ABC\x1c",
                 "\r"})
        << qsizetype(3) << list({"ABC"}) << QList<qsizetype>{3} << QByteArray() << QByteArray();
    QTest::newRow("one byte past the limit keeps the head")
        << list({"\x0b"
                 "ABCD\x1c\r"})
        << qsizetype(3) << list({"ABC"}) << QList<qsizetype>{4} << QByteArray() << QByteArray();
    // A to F count as 6 while AB is kept. The CR opening the third read completes the end, x falls
    // between frames and is stray, and Z starts again with a count of its own.
    QTest::newRow("past the limit over reads, the end split, then more")
        << list({"\x0b"
                 "ABCD",
                 "EF\x1c",
                 "\rx\x0b"
                 "Z\x1c\r"})
        << qsizetype(2) << list({"AB", "Z"}) << QList<qsizetype>{6, 1} << QByteArray("x")
        << QByteArray();
    // A, B, FS and C make 4; the FS ending the first read turns out to be payload once C follows.
    QTest::newRow("a lone FS while dropping is payload")
        << list({"\x0b"
                 "AB\x1c",
                 "C\x1c\r"})
        << qsizetype(1) << list({"A"}) << QList<qsizetype>{4} << QByteArray() << QByteArray();
    // Without an end there is no frame to give, and pending() is empty although the start byte has
    // been seen.
    QTest::newRow("still dropping: nothing held")
        << list({"\x0b"
                 "ABCDEFGH"})
        << qsizetype(2) << list({}) << QList<qsizetype>{} << QByteArray() << QByteArray();
}

void TestFraming::framesFromReads()
{
    QFETCH(std::vector<std::string>, reads);
    QFETCH(qsizetype, limit);
    QFETCH(std::vector<std::string>, frames);
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(QByteArray, stray);
    QFETCH(QByteArray, pending);
    FrameReader reader{std::size_t(limit)};
    std::vector<std::string> got;
    QList<qsizetype> gotSizes;
    // Kept across all reads, so it gathers every stray byte of the row in order.
    std::string strayBytes;
    for (const std::string& read : reads) {
        reader.feed(read);
        // One read may complete several frames, so the reader is emptied before it is fed again.
        while (const auto frame = reader.nextFrame(strayBytes)) {
            got.push_back(frame->payload);
            gotSizes.push_back(qsizetype(frame->size));
        }
    }
    QCOMPARE(got, frames);
    QCOMPARE(gotSizes, sizes);
    QCOMPARE(QByteArray::fromStdString(strayBytes), stray);
    // Asked after the last frame has been taken, when only an unfinished one can be left.
    QCOMPARE(QByteArray::fromStdString(reader.pending()), pending);
}

// While a frame past the limit is being dropped, its head is there to be
// read (does it name a message?) before its end comes, if ever.
void TestFraming::headOfAFramePastTheLimit()
{
    FrameReader reader{4};
    std::string stray;
    reader.feed("\x0bMS");
    QVERIFY(!reader.nextFrame(stray));
    // Two payload bytes are within the limit of 4, so there is no oversize frame yet.
    QVERIFY(!reader.oversizeHead());
    reader.feed("H|^~\\&|garbage");
    QVERIFY(!reader.nextFrame(stray));
    QVERIFY(reader.oversizeHead());
    // The payload is cut at exactly 4 bytes.
    QCOMPARE(QByteArray::fromStdString(*reader.oversizeHead()), QByteArray("MSH|"));
    reader.feed("more\x1c\r");
    const auto frame = reader.nextFrame(stray);
    QVERIFY(frame && frame->truncated());
    // 2 + 14 + 4 bytes of payload from the three feeds; the size counts what was dropped too.
    QCOMPARE(frame->size, std::size_t(20));
    // The head goes when its frame is handed over, so it cannot be taken for that of the next one.
    QVERIFY(!reader.oversizeHead());
    QVERIFY(stray.empty());
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
