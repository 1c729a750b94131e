#include "expect.h"

namespace {

const std::string SentMark = "${sent:";

std::string operatorOf(Condition::Kind kind)
{
    return kind == Condition::Equals ? "=" : kind == Condition::Differs ? "!=" : "~";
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
        problem = "'*' expects nothing: PATH=VALUE, PATH!=VALUE or PATH~REGEX";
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
    return expectation;
}

bool Expectation::check(const MessageView& reply, const MessageView& sent, std::string& expected,
                        std::string& came) const
{
    const std::optional<std::string> value = reply.text(condition.path);
    bool holds;
    if (!namesSent) {
        holds = condition.holds(reply);
        expected = condition.path.text() + operatorOf(condition.kind) + condition.value;
    } else {
        std::string wanted;
        for (const Piece& piece : pieces)
            wanted += piece.sent ? sent.text(*piece.sent).value_or("") : piece.literal;
        const bool equal = value ? *value == wanted : wanted.empty();
        holds = condition.kind == Condition::Equals ? equal : !equal;
        expected = condition.path.text() + operatorOf(condition.kind) + wanted;
    }
    came = value ? "'" + *value + "'" : "nothing";
    return holds;
}
