#include "charset.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <utility>

namespace {

// HL7 table 0211's names, and the names iconv knows the same sets by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> Hl7Names = {{
    {"ASCII", "ASCII"},
    {"8859/1", "ISO-8859-1"},
    {"8859/2", "ISO-8859-2"},
    {"8859/3", "ISO-8859-3"},
    {"8859/4", "ISO-8859-4"},
    {"8859/5", "ISO-8859-5"},
    {"8859/6", "ISO-8859-6"},
    {"8859/7", "ISO-8859-7"},
    {"8859/8", "ISO-8859-8"},
    {"8859/9", "ISO-8859-9"},
    {"8859/15", "ISO-8859-15"},
    {"ISO IR6", "ASCII"},
    {"ISO IR14", "JIS_X0201"},
    {"ISO IR87", "ISO-2022-JP"},
    {"ISO IR159", "ISO-2022-JP-1"},
    {"ISO IR100", "ISO-8859-1"},
    {"GB 18030-2000", "GB18030"},
    {"KS X 1001", "EUC-KR"},
    {"CNS 11643-1992", "EUC-TW"},
    {"BIG-5", "BIG5"},
    {"UNICODE", "UTF-8"},
    {"UNICODE UTF-8", "UTF-8"},
    {"UNICODE UTF-16", "UTF-16"},
    {"UNICODE UTF-32", "UTF-32"},
}};

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 character at p: 1 to 4, or 0 when
// none begins there (no overlong forms, no surrogates, nothing past
// U+10FFFF).
std::size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    if (c < 0x80)
        return 1;
    std::size_t more;
    unsigned min;
    unsigned code;
    if (c >= 0xC2 && c <= 0xDF)
        more = 1, min = 0x80, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        more = 2, min = 0x800, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        more = 3, min = 0x10000, code = c & 0x07;
    else
        return 0;
    if (std::size_t(end - p) <= more)
        return 0;
    for (std::size_t i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return more + 1;
}

} // namespace

bool isUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time, the common case.
        std::uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
            p += 8;
            continue;
        }
        const std::size_t length = utf8Length(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

bool allAscii(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    return std::all_of(p, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string guessedCharset(std::string_view bytes)
{
    return isUtf8(bytes) ? "UNICODE UTF-8" : "8859/1";
}

struct Utf8Converter::Handle {
    explicit Handle(iconv_t cd)
        : cd(cd)
    {
    }
    iconv_t cd;
    // UTF-8 into the set, opened when first asked for: most programs only
    // read. None (-1) when iconv does not write the set.
    std::once_flag backOpened;
    iconv_t back = iconv_t(-1);
    std::string question = "?"; // '?' as the set writes it
    ~Handle()
    {
        iconv_close(cd);
        if (back != iconv_t(-1))
            iconv_close(back);
    }
};

std::optional<Utf8Converter> Utf8Converter::open(std::string_view name, std::string& problem)
{
    Utf8Converter converter;
    converter.given = std::string(name);
    std::string system = upper(name);
    for (const auto& [hl7, iconvName] : Hl7Names)
        if (system == hl7) {
            system = std::string(iconvName);
            break;
        }
    if (system == "UTF8")
        system = "UTF-8";
    converter.system = system;
    if (system == "UTF-8") {
        converter.utf8 = true;
        return converter;
    }
    const iconv_t cd = iconv_open("UTF-8", system.c_str());
    if (cd == iconv_t(-1)) {
        problem = "the character set " + std::string(name) + " is not one this system converts";
        return std::nullopt;
    }
    converter.handle = std::make_shared<Handle>(cd);
    // Every ASCII byte but NUL, converted once: whether such text may be
    // compared as it stands.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii += char(c);
    bool invalid = false;
    converter.ascii = converter.convert(ascii, invalid) == ascii && !invalid;
    return converter;
}

std::string Utf8Converter::convert(std::string_view bytes, bool& invalid) const
{
    invalid = false;
    if (utf8 || !handle) {
        if (isUtf8(bytes))
            return std::string(bytes);
        // Each byte that begins no well-formed character becomes U+FFFD.
        invalid = true;
        std::string out;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        while (p < end) {
            const std::size_t length = utf8Length(p, end);
            if (length == 0) {
                out += Replacement;
                ++p;
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
                p += length;
            }
        }
        return out;
    }
    iconv(handle->cd, nullptr, nullptr, nullptr, nullptr);
    // Converted through a piece of fixed size: the text grows as it comes,
    // in room for twice the bytes (8859/1's worst) that is never written
    // unless used.
    std::string out;
    out.reserve(bytes.size() * 2 + 16);
    char piece[1 << 14];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = piece;
        std::size_t toLeft = sizeof piece;
        const bool stopped = iconv(handle->cd, &in, &inLeft, &to, &toLeft) == std::size_t(-1);
        const int error = errno;
        out.append(piece, std::size_t(to - piece));
        if (!stopped || error == E2BIG)
            continue;
        // EILSEQ or EINVAL: a byte the set does not define, or a character
        // cut short at the end.
        invalid = true;
        out += Replacement;
        ++in;
        --inLeft;
        iconv(handle->cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A stateful set (ISO-2022-JP) may end with a shift back.
    char* to = piece;
    std::size_t toLeft = sizeof piece;
    iconv(handle->cd, nullptr, nullptr, &to, &toLeft);
    out.append(piece, std::size_t(to - piece));
    return out;
}

namespace {

// What iconv wrote into piece, appended to out; piece ready again.
void takePiece(std::string& out, char* piece, char*& to, std::size_t& toLeft, std::size_t size)
{
    out.append(piece, std::size_t(to - piece));
    to = piece;
    toLeft = size;
}

} // namespace

std::string Utf8Converter::convertBack(std::string_view text, bool& lost) const
{
    lost = false;
    if (utf8 || !handle)
        return std::string(text);
    std::call_once(handle->backOpened, [h = handle.get(), this] {
        h->back = iconv_open(system.c_str(), "UTF-8");
        if (h->back == iconv_t(-1))
            return;
        // The set's own '?' (not 0x3F in UTF-16).
        char question[] = "?";
        char* in = question;
        std::size_t inLeft = 1;
        char piece[16];
        char* to = piece;
        std::size_t toLeft = sizeof piece;
        if (iconv(h->back, &in, &inLeft, &to, &toLeft) != std::size_t(-1)
            && iconv(h->back, nullptr, nullptr, &to, &toLeft) != std::size_t(-1))
            h->question.assign(piece, std::size_t(to - piece));
    });
    const iconv_t cd = handle->back;
    if (cd == iconv_t(-1))
        return inCharset(text, nullptr, lost);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(text.size() + 16);
    char piece[1 << 12];
    char* to = piece;
    std::size_t toLeft = sizeof piece;
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        const bool stopped = iconv(cd, &in, &inLeft, &to, &toLeft) == std::size_t(-1);
        const int error = errno;
        takePiece(out, piece, to, toLeft, sizeof piece);
        if (!stopped || error == E2BIG)
            continue;
        // A character the set cannot hold (EILSEQ), or one cut short
        // (EINVAL): the set's own state is ended first (a shift back, for
        // ISO-2022-JP), so that the '?' reads as itself.
        lost = true;
        iconv(cd, nullptr, nullptr, &to, &toLeft);
        takePiece(out, piece, to, toLeft, sizeof piece);
        out += handle->question;
        const std::size_t skip = utf8Length(reinterpret_cast<const unsigned char*>(in),
                                            reinterpret_cast<const unsigned char*>(in + inLeft));
        in += std::max<std::size_t>(skip, 1);
        inLeft -= std::max<std::size_t>(skip, 1);
    }
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    takePiece(out, piece, to, toLeft, sizeof piece);
    return out;
}

std::string inCharset(std::string_view text, const Utf8Converter* converter, bool& lost)
{
    lost = false;
    if (converter)
        return converter->convertBack(text, lost);
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            out += char(*p++);
            continue;
        }
        lost = true;
        out += '?';
        p += std::max<std::size_t>(utf8Length(p, end), 1);
    }
    return out;
}

void SetChange::append(std::string& out, std::string_view text) const
{
    bool invalid = false;
    bool lost = false;
    out += to.convertBack(from.convert(text, invalid), lost);
}
