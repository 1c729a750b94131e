#include "expect.h"

#include "segmentnames.h"

namespace {

const std::string SentMark = "${sent:";

// The converter a message is read with; none (its own bytes) for a set the
// system does not convert.
const Utf8Converter* converterOf(const MessageView& view, Charsets& charsets)
{
    std::string problem;
    bool checked = false;
    return view.bytes().empty() ? nullptr : charsets.forMessage(view, problem, checked);
}

// What the reply holds at the path, as a line says it: each value chosen
// in quotes, "nothing" for an absent one or for none.
std::string cameText(const MessageView& reply, const FieldPath& path,
                     const Utf8Converter* converter)
{
    std::string came;
    reply.forEachChosen(path, converter, [&](const ChosenValue& chosen) {
        std::string text;
        const bool present = appendReadable(text, chosen.value, reply.separators(), converter);
        came += (came.empty() ? "" : ", ") + (present ? "'" + text + "'" : "nothing");
        return true;
    });
    return came.empty() ? "nothing" : came;
}

} // namespace

std::optional<Expectation> Expectation::parse(std::string_view text, std::string& problem)
{
    std::optional<Condition> condition = parseCondition(text, problem);
    // A value of the message sent in a regular expression is no regular
    // expression's fault: said as the rule it breaks.
    const std::size_t sent = text.find(SentMark);
    if (!condition && sent != std::string_view::npos && text.find('~') < sent)
        problem = "'" + std::string(text) + "': a regular expression names no value of the "
                  "message sent; write PATH=${sent:...}";
    if (!condition)
        return std::nullopt;
    if (condition->kind == Condition::Always) {
        problem = "'*' expects nothing: PATH=VALUE, PATH!=VALUE, PATH~REGEX or PATH~*REGEX";
        return std::nullopt;
    }
    Expectation expectation;
    expectation.condition = std::move(*condition);
    // The value's pieces: ${sent:PATH} a value of the message sent, $$ a
    // dollar sign, anything else as it stands.
    const std::string& value = expectation.condition.value;
    Piece literal;
    for (std::size_t at = 0; at < value.size();) {
        if (value.compare(at, 2, "$$") == 0) {
            literal.literal += '$';
            at += 2;
            continue;
        }
        if (value.compare(at, SentMark.size(), SentMark) != 0) {
            literal.literal += value[at++];
            continue;
        }
        const std::size_t close = value.find('}', at);
        if (close == std::string::npos) {
            problem = "'" + std::string(text) + "': no '}' closes the ${sent:...} begun at column "
                      + std::to_string(text.size() - value.size() + at + 1);
            return std::nullopt;
        }
        std::string pathProblem;
        const std::string pathText = value.substr(at + SentMark.size(), close - at - SentMark.size());
        const std::optional<FieldPath> path = parseFieldPath(pathText, pathProblem);
        if (!path) {
            problem = "'" + std::string(text) + "': ${sent:" + pathText + "}: " + pathProblem;
            return std::nullopt;
        }
        if (expectation.condition.kind == Condition::Matches) {
            problem = "'" + std::string(text) + "': a regular expression names no value of the "
                      "message sent; write PATH=${sent:...}";
            return std::nullopt;
        }
        if (!literal.literal.empty())
            expectation.pieces.push_back(std::move(literal));
        literal = {};
        expectation.pieces.push_back({{}, *path});
        expectation.namesSent = true;
        at = close + 1;
    }
    if (!literal.literal.empty() || expectation.pieces.empty())
        expectation.pieces.push_back(std::move(literal));
    expectation.noteUndefinedSegments();
    return expectation;
}

void Expectation::noteUndefinedSegments()
{
    std::vector<std::string> segments{condition.path.segment};
    for (const Piece& piece : pieces)
        if (piece.sent)
            segments.push_back(piece.sent->segment);
    for (const std::string& segment : segments)
        if (const std::string said = undefinedSegmentText(segment);
            !said.empty() && undefined.find(said) == std::string::npos)
            undefined += (undefined.empty() ? "" : "; ") + said;
}

bool Expectation::check(const MessageView& reply, const MessageView& sent, Charsets& charsets,
                        std::string& expected, std::string& came) const
{
    const Utf8Converter* converter = converterOf(reply, charsets);
    bool holds;
    if (!namesSent) {
        holds = condition.holds(reply, converter);
        expected = condition.path.text() + condition.operatorText() + condition.value;
    } else {
        const Utf8Converter* sentConverter = converterOf(sent, charsets);
        std::string wanted;
        for (const Piece& piece : pieces)
            if (!piece.sent)
                wanted += piece.literal;
            else
                appendReadable(wanted, sent.at(*piece.sent), sent.separators(), sentConverter);
        expected = condition.path.text() + condition.operatorText() + wanted;
        // The value wanted, compared as the condition's own would be.
        ValueTest filled;
        filled.kind = condition.kind;
        filled.value = std::move(wanted);
        holds = holdsAt(filled, condition.path, reply, converter);
    }
    came = cameText(reply, condition.path, converter);
    return holds;
}
