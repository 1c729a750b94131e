#include "escapes.h"

#include "charset.h"

#include <charconv>
#include <cstring>

namespace {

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

// A byte in hexadecimal, as an escape sequence: \X0D\.
void appendHexEscape(std::string& out, char c, const Separators& marks)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += marks.escape;
    out += 'X';
    out += hex[byte >> 4];
    out += hex[byte & 15];
    out += marks.escape;
}

bool isFrameByte(char c)
{
    return c == '\x0b' || c == '\x1c';
}

// The escape code of a byte that must be escaped in a message of marks;
// 0 for another byte.
char escapeCode(char c, const Separators& marks)
{
    if (c == marks.escape)
        return 'E';
    if (c == marks.field)
        return 'F';
    if (c == marks.component)
        return 'S';
    if (c == marks.subcomponent)
        return 'T';
    if (c == marks.repetition)
        return 'R';
    if (c != 0 && c == marks.truncation())
        return 'P';
    return 0;
}

// A byte that would end an escape sequence, its part, its segment or its
// frame, where it stood inside one in a message of marks.
bool breaksSequence(char c, const Separators& marks)
{
    return c == marks.field || c == marks.component || c == marks.repetition
           || c == marks.subcomponent || c == marks.escape || isFrameByte(c) || c == '\r'
           || c == '\n';
}

// A leaf (no separator inside) recoded: its text escaped again in to, its
// kept sequences kept in to's escape character where they can stand.
void appendLeafRecoded(std::string& out, std::string_view raw, const Separators& from,
                       const Separators& to, const SetChange* change)
{
    forEachEscapedPiece(
        raw, from,
        [&](std::string_view text) {
            if (!change || allAscii(text))
                return appendEscaped(out, text, to);
            std::string converted;
            change->append(converted, text);
            appendEscaped(out, converted, to);
        },
        [&](std::string_view code) {
            // A sequence that would mean something in to (\P\ where to has
            // a truncation character), or that one of to's separators would
            // break, cannot be kept there: its bytes go as text.
            std::string meaning;
            bool keepable = !escapes_detail::appendMeaning(meaning, code, to);
            for (const char c : code)
                keepable = keepable && !breaksSequence(c, to);
            if (!keepable) {
                appendEscaped(out, from.escape + std::string(code) + from.escape, to);
                return;
            }
            out += to.escape;
            out += code;
            out += to.escape;
        });
}

} // namespace

namespace escapes_detail {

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
            if (marks.truncation()) {
                out += marks.truncation();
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

} // namespace escapes_detail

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
        if (!escapes_detail::appendMeaning(out, raw.substr(begin + 1, end - begin - 1), marks))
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

void appendEscaped(std::string& out, std::string_view text, const Separators& marks,
                   LineBreaks breaks)
{
    for (const char c : text) {
        if (const char code = escapeCode(c, marks)) {
            out += marks.escape;
            out += code;
            out += marks.escape;
        } else if (isFrameByte(c)) {
            appendHexEscape(out, c, marks);
        } else if (c == '\r' || c == '\n') {
            if (breaks == LineBreaks::Spaces)
                out += ' ';
            else
                appendHexEscape(out, c, marks);
        } else {
            out += c;
        }
    }
}

std::string escaped(std::string_view text, const Separators& marks, LineBreaks breaks)
{
    std::string out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text, marks, breaks);
    return out;
}

void appendFrameSafe(std::string& out, std::string_view raw, const Separators& marks)
{
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t frame = std::min(raw.find_first_of("\x0b\x1c", at), raw.size());
        out += raw.substr(at, frame - at);
        if (frame < raw.size())
            appendHexEscape(out, raw[frame], marks);
        at = frame + 1;
    }
}

void appendRecoded(std::string& out, std::string_view raw, const Separators& from,
                   const Separators& to, const SetChange* change)
{
    // The same separators: the bytes as they stand, unless a frame byte
    // must be written in hexadecimal (which, inside a sequence, would
    // break it), or a character changes set.
    if (from.sameAs(to) && from.truncation() == to.truncation()
        && raw.find_first_of("\x0b\x1c") == std::string_view::npos && (!change || allAscii(raw))) {
        out += raw;
        return;
    }
    // The parts' separators mapped, each leaf between them recoded.
    std::size_t leaf = 0;
    for (std::size_t at = 0; at <= raw.size(); ++at) {
        const char c = at < raw.size() ? raw[at] : 0;
        const bool separator =
            at < raw.size() && (c == from.repetition || c == from.component || c == from.subcomponent);
        if (at < raw.size() && !separator)
            continue;
        appendLeafRecoded(out, raw.substr(leaf, at - leaf), from, to, change);
        if (separator)
            out += c == from.repetition ? to.repetition
                   : c == from.component ? to.component
                                         : to.subcomponent;
        leaf = at + 1;
    }
}

void appendSegmentRecoded(std::string& out, std::string_view segment, const Separators& from,
                          const Separators& to, const SetChange* change)
{
    std::size_t fields = std::min(segment.find(from.field), segment.size());
    if (segment.starts_with("MSH") && fields == 3) {
        // to's MSH-1 and MSH-2, then this one's fields from MSH-3.
        out += "MSH";
        out += to.field;
        out += to.encoding;
        fields = std::min(segment.find(from.field, 4), segment.size());
    } else {
        appendFrameSafe(out, segment.substr(0, fields), to);
    }
    while (fields < segment.size()) {
        const std::size_t next = std::min(segment.find(from.field, fields + 1), segment.size());
        out += to.field;
        appendRecoded(out, segment.substr(fields + 1, next - fields - 1), from, to, change);
        fields = next;
    }
}
