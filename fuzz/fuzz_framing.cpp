// The frame functions against a plain reference definition of a frame.

#include "mllp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    return 0;
}
