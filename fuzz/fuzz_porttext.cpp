// The port-text conversion against a reference that counts in 64 bits and
// wraps the result into 32 at the end.

#include "addresstext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::int32_t reference(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + std::uint64_t(text[i] - '0')) % (std::uint64_t(1) << 32);
    std::int64_t wrapped = std::int64_t(value);
    if (negative)
        wrapped = -wrapped;
    // Into -2^31 .. 2^31-1.
    wrapped = ((wrapped % 4294967296LL) + 4294967296LL) % 4294967296LL;
    if (wrapped >= 2147483648LL)
        wrapped -= 4294967296LL;
    return std::int32_t(wrapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int32_t port = portFromText(text);
    if (port != reference(text))
        std::abort();
    if (wirePort(port) != std::uint16_t(((std::int64_t(port) % 65536) + 65536) % 65536))
        std::abort();
    return 0;
}
