#include "reading.h"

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
    if (!path.single()) {
        bool found = false;
        view.forEachChosen(path, converter, [&](const ChosenValue& chosen) {
            found = appendValue(out, chosen.value);
            return false;
        });
        return found;
    }
    return appendValue(out, view.at(path));
}

bool Reading::appendValue(std::string& out, const FieldValue& value) const
{
    return appendReadable(out, value, view.separators(), converter);
}

std::optional<std::string> Reading::text(const FieldPath& path) const
{
    std::string out;
    if (!appendText(out, path))
        return std::nullopt;
    return out;
}

void Reading::forEachText(
    const FieldPath& path,
    const std::function<void(const ChosenValue&, const std::optional<std::string>&)>& visit) const
{
    std::string text;
    view.forEachChosen(path, converter, [&](const ChosenValue& chosen) {
        text.clear();
        visit(chosen, appendValue(text, chosen.value) ? std::optional(text) : std::nullopt);
        return true;
    });
}

std::string Reading::utf8(std::string_view bytes) const
{
    bool invalid = false;
    return converter->convert(bytes, invalid);
}

MessageFile::MessageFile(const std::string& name, std::size_t maxBytes, Charsets& charsets,
                         MessageReader::Strays strays)
    : input(name)
    , reader([this](char* buffer, std::size_t size) { return readNoting(buffer, size); }, maxBytes,
             strays)
    , charsets(charsets)
    , straysAre(strays)
{
}

std::string_view MessageFile::lineBreak() const
{
    return firstBreak == "\r?" ? std::string_view("\r") : std::string_view(firstBreak);
}

// A read of the input, the first line break noted on the way: a CR that
// ends one read is told from CR LF by the next.
std::ptrdiff_t MessageFile::readNoting(char* buffer, std::size_t size)
{
    const std::ptrdiff_t got = input.read(buffer, size);
    if (got <= 0 || (!firstBreak.empty() && firstBreak != "\r?"))
        return got;
    const std::string_view bytes(buffer, std::size_t(got));
    if (firstBreak == "\r?") {
        firstBreak = bytes.front() == '\n' ? "\r\n" : "\r";
        return got;
    }
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return got;
    if (bytes[at] == '\n')
        firstBreak = "\n";
    else
        firstBreak = at + 1 == bytes.size() ? "\r?" : bytes[at + 1] == '\n' ? "\r\n" : "\r";
    return got;
}

const std::vector<EnvelopeSegment>& MessageFile::envelopes() const
{
    static const std::vector<EnvelopeSegment> none;
    return fromReader ? reader.envelopes() : none;
}

MessageFile::Step MessageFile::next(std::string& problem)
{
    current.converter = nullptr;
    said.clear();
    fromReader = false;
    if (ended)
        return Step::End;
    if (!input.isOpen()) {
        ended = true;
        problem = input.problem();
        return Step::Bad;
    }
    fromReader = true;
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
    if (reader.strays().count > 0 && straysAre == MessageReader::Strays::LeftOut)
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
