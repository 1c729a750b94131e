// What showing a message costs obrantis-inspect: the memory that reading
// it from its file and showing it hold at once, and all that they
// allocate, against the message's size, for messages of a few megabytes
// in the shapes that cost most. A copy too many, or a path that copies
// what it has copied before (quadratic in the size), shows in the counts
// whatever the machine's speed.
//
// The counts are those of this program's operator new, which every
// std::string and container of the reading and the showing goes through.

#include "dictionary.h"
#include "reading.h"
#include "scratchfolder.h"
#include "show.h"

#include <QJsonDocument>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> total{0};
std::atomic<bool> counting{true};

// Each block carries its size before it, kept to the alignment new gives.
constexpr std::size_t Header = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + Header));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    if (counting) {
        const std::size_t now = live += size;
        total += size;
        for (std::size_t high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
        }
    }
    return block + Header;
}

void release(void* p)
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - Header;
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    // A block allocated while counting was off may be freed while on: live
    // never goes below nothing.
    for (std::size_t now = live; !live.compare_exchange_weak(now, now - std::min(now, size));) {
    }
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

namespace {

const QByteArray Header8859 = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260101120000||ORU^R01|C1|P|2.5.1"
                              "||||||8859/1\r";
const QByteArray HeaderUtf8 = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260101120000||ORU^R01|C1|P|2.5.1\r";

// A message of about size bytes: the header, then what repeats up to the
// size, within the segment or as segments.
QByteArray message(const QByteArray& header, const QByteArray& begin, const QByteArray& repeated,
                   std::size_t size)
{
    QByteArray out = header + begin;
    out.reserve(qsizetype(size) + 256);
    while (std::size_t(out.size()) < size)
        out += repeated;
    return out + "\r";
}

} // namespace

class TestShowCost : public QObject {
    Q_OBJECT
private slots:
    void showing_data();
    void showing();
};

void TestShowCost::showing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("json");

    constexpr std::size_t Size = 4 << 20;
    const struct {
        const char* name;
        QByteArray message;
    } shapes[] = {
        {"one value of megabytes", message(HeaderUtf8, "OBX|1|ED|||", "A", Size)},
        {"its escapes undone", message(HeaderUtf8, "NTE|1||", "ab\\T\\cd\\.br\\", Size)},
        {"in 8859/1", message(Header8859, "OBX|1|TX|||", "Jos\xe9 M\xfcller ", Size)},
        {"repetitions, components and subcomponents",
         message(HeaderUtf8, "PID|1||", "12345^^^HOSP&1.2&ISO^MR~", Size)},
        {"many segments",
         message(HeaderUtf8, "", "OBX|1|NM|GLU^Glucose^L||5.4|mmol/L|3.9-5.5|N\r", Size)},
    };
    for (const auto& shape : shapes) {
        QTest::addRow("%s, as text", shape.name) << shape.message << false;
        QTest::addRow("%s, as JSON", shape.name) << shape.message << true;
    }
}

void TestShowCost::showing()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, json);
    ScratchFolder folder;
    const std::string name = folder.file(message).toStdString();
    const Dictionary& dictionary = Dictionary::builtIn();
    const std::size_t size = std::size_t(message.size());
    message.clear();
    message.squeeze();

    // What is shown, kept outside the counts to be looked at after.
    QByteArray shown;
    int spills = 0;
    std::string out;
    const ShowSink sink{out, [&] {
                            counting = false;
                            shown += QByteArray(out.data(), qsizetype(out.size()));
                            counting = true;
                            out.clear();
                            ++spills;
                        }};
    const std::size_t before = live;
    peak = before;
    total = 0;
    {
        Charsets charsets("");
        MessageFile file(name, 64 << 20, charsets);
        std::string problem;
        QCOMPARE(file.next(problem), MessageFile::Step::Message);
        const ShownMessage shownMessage{file.name(), file.number(), file.reading()};
        if (json)
            showJson(sink, shownMessage, dictionary);
        else
            showText(sink, shownMessage, dictionary, false);
    }
    const std::size_t held = peak - before;
    const std::size_t allocated = total;
    sink.spill();

    // Read, the message is held in room grown by doubling (twice its size
    // at worst), with the room it outgrew or the line being copied into
    // it; shown, a value converted once more, and a piece of output.
    QVERIFY2(held <= 4 * size + 2 * ShowSink::SpillSize,
             qPrintable(QString("%1 bytes held at once for a message of %2").arg(held).arg(size)));
    // The paths and names of many small parts come and go; a copy of what
    // was copied before would cost the size times itself.
    QVERIFY2(
        allocated <= 32 * size,
        qPrintable(QString("%1 bytes allocated for a message of %2").arg(allocated).arg(size)));
    // Output went on in pieces, and holds the whole message (its escapes
    // undone, shorter).
    QVERIFY2(spills > 2, qPrintable(QString::number(spills)));
    QVERIFY(std::size_t(shown.size()) > size / 2);
    if (json) {
        QJsonParseError error;
        QJsonDocument::fromJson(shown, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
}

QTEST_GUILESS_MAIN(TestShowCost)
#include "tst_showcost.moc"
