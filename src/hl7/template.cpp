#include "template.h"

#include "charset.h"
#include "messagecharset.h"
#include "message.h"
#include "segments.h"

#include <algorithm>
#include <optional>

namespace {

// "line 2, column 14" of the template's text at offset at.
std::string lineAndColumn(std::string_view message, std::size_t at)
{
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (message[i] == '\r') {
            ++line;
            lineStart = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

std::string listed(const TemplateNames& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.names.size(); ++i) {
        if (i > 0)
            out += i + 1 == names.names.size() && !names.paths ? " or " : ", ";
        out += "${" + names.names[i] + (names.names[i].ends_with(':') ? "...}" : "}");
    }
    if (names.paths)
        out += (out.empty() ? "" : " or ") + std::string("${PATH}");
    return out;
}

// What the text between ${ and } names: a name of the caller's, or, where
// the caller allows it, a field path. Nothing, and problem says why, for
// neither.
std::optional<TemplateSlot> slotNamed(std::string_view inside, const TemplateNames& names,
                                      std::string& problem)
{
    TemplateSlot slot;
    for (const std::string& name : names.names) {
        const bool takesArgument = name.ends_with(':');
        if (takesArgument ? inside.starts_with(name) && inside.size() > name.size()
                          : inside == name) {
            slot.name = takesArgument ? name.substr(0, name.size() - 1) : name;
            slot.argument = takesArgument ? std::string(inside.substr(name.size())) : "";
            return slot;
        }
    }
    std::string pathProblem;
    const std::optional<FieldPath> path =
        names.paths ? parseFieldPath(inside, pathProblem) : std::nullopt;
    if (!path) {
        problem = "'${" + std::string(inside) + "}' is none of " + listed(names)
                  + (names.paths ? " (as a path, " + pathProblem + ")" : "");
        return std::nullopt;
    }
    slot.kind = TemplateSlot::Path;
    slot.path = *path;
    return slot;
}

// Whether the slot between ${ at dollar and } at close copies a whole
// segment and is all its line holds.
bool segmentAloneOnLine(std::string_view message, std::size_t dollar, std::size_t close,
                        const TemplateSlot& slot)
{
    return slot.kind == TemplateSlot::Path && slot.path.field == 0
           && (dollar == 0 || message[dollar - 1] == '\r') && close + 1 < message.size()
           && message[close + 1] == '\r';
}

} // namespace

std::optional<MessageTemplate> MessageTemplate::parse(std::string_view message,
                                                      const TemplateNames& names,
                                                      std::string& problem)
{
    MessageTemplate made;
    std::optional<Separators> marks = readSeparators(message, problem);
    if (!marks) {
        problem = "line 1: " + problem;
        return std::nullopt;
    }
    if (marks->field == '$' || marks->encoding.find('$') != std::string::npos) {
        problem = "line 1: the template's separators (MSH-1, MSH-2) hold '$', which marks its "
                  "values";
        return std::nullopt;
    }
    made.marks = std::move(*marks);
    if (const std::size_t frame = message.find_first_of("\x0b\x1c"); frame != std::string_view::npos) {
        problem = lineAndColumn(message, frame) + ": a frame byte (0x0B or 0x1C), which would end the "
                  "message's frame";
        return std::nullopt;
    }
    Piece piece;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t dollar = std::min(message.find('$', at), message.size());
        made.text.append(message, at, dollar - at);
        piece.literal += dollar - at;
        if (dollar == message.size())
            break;
        const char next = dollar + 1 < message.size() ? message[dollar + 1] : '\0';
        if (next == '$') {
            made.text += '$';
            ++piece.literal;
            at = dollar + 2;
            continue;
        }
        const std::size_t close = next == '{' ? message.find('}', dollar + 2) : std::string_view::npos;
        const std::size_t lineEnd = std::min(message.find('\r', dollar), message.size());
        if (next != '{' || close == std::string_view::npos || close > lineEnd) {
            problem = lineAndColumn(message, dollar) + ": a '$' that begins no value: write $$ for a "
                      "dollar sign, or " + listed(names);
            return std::nullopt;
        }
        std::optional<TemplateSlot> slot =
            slotNamed(message.substr(dollar + 2, close - dollar - 2), names, problem);
        if (!slot) {
            problem = lineAndColumn(message, dollar) + ": " + problem;
            return std::nullopt;
        }
        piece.slot = int(made.slotList.size());
        piece.aloneOnLine = segmentAloneOnLine(message, dollar, close, *slot);
        made.linesThatMayGo += piece.aloneOnLine ? 1 : 0;
        made.slotList.push_back(std::move(*slot));
        made.pieces.push_back(piece);
        piece = {};
        at = close + 1;
    }
    made.pieces.push_back(piece);
    made.readCharset(message);
    return made;
}

void MessageTemplate::readCharset(std::string_view message)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    declared = view ? declaredCharset(*view) : std::string();
    if (declared.find("${") != std::string::npos)
        declared.clear();
    ascii = allAscii(text);
    textSet = !declared.empty() ? declared : guessedCharset(text);
}
