#include "reading.h"

#include "escapes.h"
#include "straybytes.h"

#include <cstdint>
#include <cstring>

namespace {

// The first byte that is no text: a control byte but tab, and the escape
// and shift bytes the ISO 2022 sets switch with. -1 when there is none.
bool isNonText(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\r' && c != 0x1b && c != 0x0e && c != 0x0f)
           || c == 0x7f;
}

// Sixteen bytes, compared all at once (the compiler's vector extension).
using Block = unsigned char __attribute__((vector_size(16)));

bool anySet(const Block& block)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &block, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The first byte that is no text: a control byte but tab and CR, and the
// escape and shift bytes the ISO 2022 sets switch with; -1 when there is
// none. ascii: no byte past 0x7F either.
std::ptrdiff_t firstNonText(std::string_view bytes, bool& ascii)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    Block high{};
    for (; i + 16 <= bytes.size(); i += 16) {
        Block b;
        std::memcpy(&b, p + i, 16);
        const Block control = Block((b < 0x20) & (b != '\t') & (b != '\r') & (b != 0x1b)
                                    & (b != 0x0e) & (b != 0x0f))
                              | Block(b == 0x7f);
        high |= Block(b >= 0x80);
        if (anySet(control))
            break;
    }
    ascii = !anySet(high);
    for (; i < bytes.size(); ++i) {
        ascii = ascii && p[i] < 0x80;
        if (isNonText(p[i]))
            return std::ptrdiff_t(i);
    }
    return -1;
}

// Sixteen bytes, each -1 where it is neither printable ASCII nor CR:
// printable ASCII, moved up by 0x60, is the bottom of the signed range
// (-128 to -34), so that one comparison finds the rest.
using Signed = signed char __attribute__((vector_size(16)));

Signed otherThanPlain(const unsigned char* p)
{
    Signed b;
    std::memcpy(&b, p, 16);
    return Signed(Signed(b + 0x60) > -34) & ~Signed(b == '\r');
}

// Whether every byte is printable ASCII or CR, as nearly every message's
// are: then none is no text, and all are UTF-8. Sixty-four at a time.
bool plainAscii(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 64 <= bytes.size(); i += 64) {
        const Signed other = otherThanPlain(p + i) | otherThanPlain(p + i + 16)
                             | otherThanPlain(p + i + 32) | otherThanPlain(p + i + 48);
        if (anySet(Block(other)))
            return false;
    }
    for (; i + 16 <= bytes.size(); i += 16)
        if (anySet(Block(otherThanPlain(p + i))))
            return false;
    // The last few: the last sixteen again, or one at a time when fewer.
    if (i < bytes.size() && bytes.size() >= 16)
        return !anySet(Block(otherThanPlain(p + bytes.size() - 16)));
    for (; i < bytes.size(); ++i)
        if ((p[i] < 0x20 || p[i] > 0x7e) && p[i] != '\r')
            return false;
    return true;
}

} // namespace

bool Reading::appendText(std::string& out, const FieldPath& path) const
{
    const FieldValue value = view.at(path);
    if (!value.present())
        return false;
    // Text with no escape in a message already found valid UTF-8 goes as
    // it stands: nothing to undo, nothing to convert.
    if (converter->identity() && !value.escaped) {
        out += value.raw;
        return true;
    }
    out += utf8(value.escaped ? unescaped(value.raw, view.separators()) : std::string(value.raw));
    return true;
}

std::optional<std::string> Reading::text(const FieldPath& path) const
{
    std::string out;
    if (!appendText(out, path))
        return std::nullopt;
    return out;
}

std::string Reading::utf8(std::string_view bytes) const
{
    bool invalid = false;
    return converter->convert(bytes, invalid);
}

Charsets::Charsets(std::string given)
    : given(std::move(given))
{
}

const Utf8Converter* Charsets::named(const std::string& name, std::string& problem)
{
    auto found = open.find(name);
    if (found == open.end()) {
        std::optional<Utf8Converter> converter = Utf8Converter::open(name, problem);
        if (!converter)
            return nullptr;
        found = open.emplace(name, std::make_unique<Utf8Converter>(std::move(*converter))).first;
    }
    return found->second.get();
}

const Utf8Converter* Charsets::forMessage(const MessageView& view, std::string& problem,
                                          bool& checked)
{
    const std::string_view declared = view.headerField(18);
    if (declared.empty() && given.empty()) {
        checked = checked || isUtf8(view.bytes());
        static const std::string utf8 = "UNICODE UTF-8";
        static const std::string latin1 = "8859/1";
        // Asked for nearly every message: kept at hand.
        const Utf8Converter*& guess = checked ? guessedUtf8 : guessedLatin1;
        if (!guess)
            guess = named(checked ? utf8 : latin1, problem);
        return guess;
    }
    // MSH-18's first repetition names the set the message is written in.
    std::string name = unescaped(
        nthPart(declared, view.separators().repetition, 1).value_or(""), view.separators());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = given;
    return named(name, problem);
}

MessageFile::MessageFile(const std::string& name, std::size_t maxBytes, Charsets& charsets)
    : input(name)
    , reader([this](char* buffer, std::size_t size) { return input.read(buffer, size); }, maxBytes,
             MessageReader::Strays::LeftOut)
    , charsets(charsets)
{
}

MessageFile::Step MessageFile::next(std::string& problem)
{
    current.converter = nullptr;
    said.clear();
    if (ended)
        return Step::End;
    if (!input.isOpen()) {
        ended = true;
        problem = input.problem();
        return Step::Bad;
    }
    MessageReader::Step step;
    while ((step = reader.next(bytes, problem)) == MessageReader::Step::Leading)
        said += name() + ": " + leadingText(reader.leading()) + '\n';
    switch (step) {
    case MessageReader::Step::End:
        ended = true;
        if (seen)
            return Step::End;
        problem = reader.nothingRead() ? "an empty file" : "no message: no segment begins with MSH";
        return Step::Bad;
    case MessageReader::Step::Failed:
        ended = true;
        return Step::Bad;
    case MessageReader::Step::Skipped:
        seen = true;
        return Step::Bad;
    case MessageReader::Step::Outside:
        problem = outsideText(reader.outside());
        return Step::Outside;
    case MessageReader::Step::Leading: // passed above
    case MessageReader::Step::Message:
        break;
    }
    if (reader.strays().count > 0)
        said += name() + ": " + strayText(reader.strays(), "left out") + '\n';
    seen = true;
    return readMessage(problem);
}

// The message just given read: its view, its text checked, its character
// set found.
MessageFile::Step MessageFile::readMessage(std::string& problem)
{
    if (!current.view.reset(bytes, reader.segmentEnds(), problem))
        return badMessage(problem);
    bool ascii = plainAscii(bytes);
    if (!ascii) {
        if (const std::ptrdiff_t at = firstNonText(bytes, ascii); at >= 0) {
            static constexpr char hex[] = "0123456789ABCDEF";
            const unsigned char c = static_cast<unsigned char>(bytes[std::size_t(at)]);
            problem = std::string("holds bytes that are not text (0x") + hex[c >> 4] + hex[c & 15]
                      + " at byte " + std::to_string(at + 1) + ")";
            return badMessage(problem);
        }
    }
    bool checked = ascii;
    const Utf8Converter* converter = charsets.forMessage(current.view, problem, checked);
    if (!converter)
        return badMessage(problem);
    bool invalid = false;
    if (converter->identity())
        invalid = !checked && !isUtf8(bytes);
    else
        converter->convert(bytes, invalid);
    if (invalid) {
        problem = "holds bytes that are not " + converter->name();
        return badMessage(problem);
    }
    current.converter = converter;
    return Step::Message;
}

// A message that cannot be read, named by its number in the file.
MessageFile::Step MessageFile::badMessage(std::string& problem) const
{
    problem = "message " + std::to_string(reader.number()) + ": " + problem;
    return Step::Bad;
}
