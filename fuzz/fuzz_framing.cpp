// The frame functions against a plain reference definition of a frame, and
// the frame reader's property: reads of any size give the same frames.

#include "framereader.h"
#include "mllp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A frame: the start byte first, the end pair last, the end pair nowhere
// before, at least three bytes.
bool referenceIsFrame(std::string_view d)
{
    const std::size_t n = d.size();
    if (n < 3 || d[0] != '\x0b' || d[n - 2] != '\x1c' || d[n - 1] != '\x0d')
        return false;
    for (std::size_t i = 0; i < n - 2; ++i)
        if (d[i] == '\x1c' && d[i + 1] == '\x0d')
            return false;
    return true;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Gathered {
    std::vector<MllpFrame> frames;
    std::string stray;
    std::string pending;
};

Gathered gather(std::string_view bytes, std::size_t cut, std::size_t limit)
{
    FrameReader reader(limit);
    Gathered out;
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
        reader.feed(bytes.substr(at, cut));
        while (auto frame = reader.nextFrame(out.stray))
            out.frames.push_back(std::move(*frame));
    }
    out.pending = reader.pending();
    return out;
}

// The bytes whole and in reads of cut bytes give the same frames, the same
// stray bytes and the same rest; with no limit, stray, frames and rest
// account for every byte, and no frame holds the end pair.
void checkReader(std::string_view bytes, std::size_t cut, std::size_t limit)
{
    const Gathered whole = gather(bytes, bytes.size() + 1, limit);
    const Gathered pieces = gather(bytes, cut, limit);
    check(whole.frames.size() == pieces.frames.size());
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
        const MllpFrame& a = whole.frames[i];
        const MllpFrame& b = pieces.frames[i];
        check(a.payload == b.payload && a.size == b.size);
        check(a.truncated() == (a.size > limit));
        check(a.payload.size() <= a.size && a.payload.find("\x1c\r") == std::string::npos);
    }
    check(whole.stray == pieces.stray);
    check(whole.pending == pieces.pending);
    if (limit != std::size_t(-1))
        return;
    std::size_t accounted = whole.stray.size() + whole.pending.size();
    for (const MllpFrame& frame : whole.frames)
        accounted += frame.size + 3;
    check(accounted == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view chunk(reinterpret_cast<const char*>(data), size);

    const bool frame = IsMllpFrame(chunk);
    check(frame == referenceIsFrame(chunk));
    const std::string unwrapped = UnwrapMllpFrame(chunk);
    check(frame ? unwrapped == chunk.substr(1, size - 3) : unwrapped == chunk);

    const std::string wrapped = WrapMllpFrame(chunk);
    check(wrapped.size() == size + 3);
    check(wrapped.front() == '\x0b' && wrapped.substr(1, size) == chunk);
    const bool holdsEnd = chunk.find("\x1c\x0d") != std::string_view::npos;
    check(IsMllpFrame(wrapped) == !holdsEnd);
    check(UnwrapMllpFrame(wrapped) == (holdsEnd ? wrapped : std::string(chunk)));

    const std::size_t cut = size > 0 ? 1 + data[0] % 17 : 1;
    checkReader(chunk, cut, std::size_t(-1));
    checkReader(chunk, cut, size > 1 ? data[1] % 9 : 0);
    return 0;
}
