#include "messagecharset.h"

#include "escapes.h"
#include "parts.h"

bool appendReadable(std::string& out, const FieldValue& value, const Separators& marks,
                    const Utf8Converter* converter)
{
    if (!value.present())
        return false;
    // Text with no escape, in UTF-8 already: nothing to undo or convert.
    if (!value.escaped && (!converter || converter->identity())) {
        out += value.raw;
        return true;
    }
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
    const std::string_view declared = view.headerField(18);
    if (declared.empty() && given.empty()) {
        checked = checked || isUtf8(view.bytes());
        static const std::string utf8 = "UNICODE UTF-8";
        static const std::string latin1 = "8859/1";
        return named(checked ? utf8 : latin1, problem);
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
