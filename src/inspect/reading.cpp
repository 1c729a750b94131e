#include "reading.h"

#include "escapes.h"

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

std::ptrdiff_t firstNonText(std::string_view bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // Eight bytes at a time: only a word with a byte below 0x20 or a DEL
    // (a CR, mostly) is looked at byte by byte.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        const std::uint64_t del = word ^ (ones * 0x7f);
        if (((((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & highs) == 0)
            continue;
        for (std::size_t j = i; j < i + 8; ++j)
            if (isNonText(p[j]))
                return std::ptrdiff_t(j);
    }
    for (; i < bytes.size(); ++i)
        if (isNonText(p[i]))
            return std::ptrdiff_t(i);
    return -1;
}

} // namespace

std::optional<std::string> Reading::text(const FieldPath& path) const
{
    std::optional<std::string> value = view.text(path);
    if (value)
        *value = utf8(*value);
    return value;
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

const Utf8Converter* Charsets::forMessage(const MessageView& view, std::string& problem)
{
    // MSH-18's first repetition names the set the message is written in.
    std::string name = unescaped(
        nthPart(view.headerField(18), view.separators().repetition, 1).value_or(""),
        view.separators());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = !given.empty() ? given : isUtf8(view.bytes()) ? "UNICODE UTF-8" : "8859/1";
    return named(name, problem);
}

MessageFile::MessageFile(const std::string& name, std::size_t maxBytes, Charsets& charsets)
    : input(name)
    , reader([this](char* buffer, std::size_t size) { return input.read(buffer, size); }, maxBytes)
    , charsets(charsets)
{
}

MessageFile::Step MessageFile::next(std::string& problem)
{
    current.reset();
    if (ended)
        return Step::End;
    if (!input.isOpen()) {
        ended = true;
        problem = input.problem();
        return Step::Bad;
    }
    switch (reader.next(bytes, problem)) {
    case MessageReader::Step::End:
        ended = true;
        if (seen)
            return Step::End;
        problem = "no message: no segment begins with MSH";
        return Step::Bad;
    case MessageReader::Step::Failed:
        ended = true;
        return Step::Bad;
    case MessageReader::Step::Skipped:
        seen = true;
        return Step::Bad;
    case MessageReader::Step::Message:
        break;
    }
    seen = true;
    const std::string number = "message " + std::to_string(reader.number()) + ": ";
    std::optional<MessageView> view = MessageView::read(bytes, problem);
    if (!view) {
        problem = number + problem;
        return Step::Bad;
    }
    if (const std::ptrdiff_t at = firstNonText(bytes); at >= 0) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const unsigned char c = static_cast<unsigned char>(bytes[std::size_t(at)]);
        problem = number + "holds bytes that are not text (0x" + hex[c >> 4] + hex[c & 15]
                  + " at byte " + std::to_string(at + 1) + ")";
        return Step::Bad;
    }
    const Utf8Converter* converter = charsets.forMessage(*view, problem);
    if (!converter) {
        problem = number + problem;
        return Step::Bad;
    }
    bool invalid = false;
    converter->convert(bytes, invalid);
    if (invalid) {
        problem = number + "holds bytes that are not " + converter->name();
        return Step::Bad;
    }
    current = Reading{std::move(*view), converter};
    return Step::Message;
}
