#include "messagecharset.h"

#include "escapes.h"

std::string declaredCharset(const MessageView& view)
{
    // MSH-18's first repetition names the set the message is written in
    // (most messages have none: nothing to undo then).
    const Separators& marks = view.separators();
    const std::string_view declared = view.headerField(18);
    std::string name = declared.empty()
                           ? std::string()
                           : unescaped(nthPart(declared, marks.repetition, 1).value_or(""), marks);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::string messageCharset(const MessageView& view, const std::string& fallback, bool& utf8)
{
    std::string name = declaredCharset(view);
    if (name.empty())
        name = fallback;
    if (!name.empty())
        return name;
    utf8 = utf8 || isUtf8(view.bytes());
    return utf8 ? "UNICODE UTF-8" : "8859/1";
}

bool appendConverted(std::string& out, const FieldValue& value, const Separators& marks,
                     const Utf8Converter* converter)
{
    std::string text = value.escaped ? unescaped(value.raw, marks) : std::string(value.raw);
    if (converter) {
        bool invalid = false;
        text = converter->convert(text, invalid);
    }
    out += text;
    return true;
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
    if (given.empty() && view.headerField(18).empty()) {
        // Asked for nearly every message: the guess's converters kept at hand.
        checked = checked || isUtf8(view.bytes());
        const Utf8Converter*& guess = checked ? guessedUtf8 : guessedLatin1;
        if (!guess)
            guess = named(checked ? "UNICODE UTF-8" : "8859/1", problem);
        return guess;
    }
    return named(messageCharset(view, given, checked), problem);
}
