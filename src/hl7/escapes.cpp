#include "escapes.h"

#include <charconv>
#include <cstring>

namespace {

// The character the truncation escape \P\ stands for: MSH-2's fifth
// character, from v2.7 on; 0 when the message names none.
char truncation(const Separators& marks)
{
    return marks.encoding.size() > 4 ? marks.encoding[4] : 0;
}

// The bytes of an \X...\ sequence's hexadecimal digits, false when they
// are no whole bytes.
bool appendHex(std::string& out, std::string_view digits)
{
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // from_chars in base 16 takes 0-9, a-f and A-F, and no sign or 0x.
        unsigned byte = 0;
        const char* first = digits.data() + i;
        const auto [end, error] = std::from_chars(first, first + 2, byte, 16);
        if (error != std::errc{} || end != first + 2) {
            out.resize(start);
            return false;
        }
        out += char(byte);
    }
    return true;
}

// What a sequence between two escape characters stands for, appended to
// out; false when it is none this reader knows.
bool appendMeaning(std::string& out, std::string_view code, const Separators& marks)
{
    if (code.size() == 1) {
        switch (code[0]) {
        case 'F': out += marks.field; return true;
        case 'S': out += marks.component; return true;
        case 'T': out += marks.subcomponent; return true;
        case 'R': out += marks.repetition; return true;
        case 'E': out += marks.escape; return true;
        case 'P':
            if (truncation(marks)) {
                out += truncation(marks);
                return true;
            }
            return false;
        default: return false;
        }
    }
    if (code == ".br") {
        out += '\n';
        return true;
    }
    if (code.starts_with('X'))
        return appendHex(out, code.substr(1));
    return false;
}

} // namespace

void appendUnescaped(std::string& out, std::string_view raw, const Separators& marks)
{
    const char escape = marks.escape;
    while (!raw.empty()) {
        const void* found = std::memchr(raw.data(), escape, raw.size());
        if (!found) {
            out += raw;
            return;
        }
        const std::size_t begin = std::size_t(static_cast<const char*>(found) - raw.data());
        out += raw.substr(0, begin);
        const std::size_t end = raw.find(escape, begin + 1);
        if (end == std::string_view::npos) {
            out += raw.substr(begin);
            return;
        }
        if (!appendMeaning(out, raw.substr(begin + 1, end - begin - 1), marks))
            out += raw.substr(begin, end - begin + 1);
        raw.remove_prefix(end + 1);
    }
}

std::string unescaped(std::string_view raw, const Separators& marks)
{
    std::string out;
    out.reserve(raw.size());
    appendUnescaped(out, raw, marks);
    return out;
}

std::string escapedValue(std::string_view value, const Separators& marks)
{
    std::string out;
    out.reserve(value.size() + 8);
    appendEscapedValue(out, value, marks);
    return out;
}

void appendEscapedValue(std::string& out, std::string_view value, const Separators& marks)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : value) {
        const char* code = nullptr;
        if (c == marks.escape)
            code = "E";
        else if (c == marks.field)
            code = "F";
        else if (c == marks.component)
            code = "S";
        else if (c == marks.subcomponent)
            code = "T";
        else if (c == marks.repetition)
            code = "R";
        else if (c != 0 && c == truncation(marks))
            code = "P";
        if (code) {
            out += marks.escape;
            out += code;
            out += marks.escape;
        } else if (c == '\r' || c == '\n' || c == '\x0b' || c == '\x1c') {
            out += marks.escape;
            out += 'X';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
            out += marks.escape;
        } else {
            out += c;
        }
    }
}
