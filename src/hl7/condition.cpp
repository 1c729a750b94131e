#include "condition.h"

bool Condition::holds(const ValueAt& valueAt) const
{
    if (kind == Always)
        return true;
    const std::optional<std::string> found = valueAt(path);
    switch (kind) {
    case Equals: return found ? *found == value : value.empty();
    case Differs: return found ? *found != value : !value.empty();
    case Matches: return std::regex_search(found ? *found : std::string(), *pattern);
    case Always: break;
    }
    return true;
}

std::optional<Condition> parseCondition(std::string_view text, std::string& problem)
{
    Condition condition;
    condition.text = std::string(text);
    if (text == "*")
        return condition;
    const std::size_t op = text.find_first_of("=!~");
    if (op == std::string_view::npos) {
        problem = "'" + std::string(text) + "' is no condition: PATH=VALUE, PATH!=VALUE, "
                  "PATH~REGEX or *";
        return std::nullopt;
    }
    std::string pathProblem;
    const std::optional<FieldPath> path = parseFieldPath(text.substr(0, op), pathProblem);
    if (!path) {
        problem = "'" + std::string(text) + "': " + pathProblem;
        return std::nullopt;
    }
    condition.path = *path;
    std::string_view rest = text.substr(op);
    if (rest.starts_with("!=")) {
        condition.kind = Condition::Differs;
        rest.remove_prefix(2);
    } else if (rest.starts_with('=')) {
        condition.kind = Condition::Equals;
        rest.remove_prefix(1);
    } else if (rest.starts_with('~')) {
        condition.kind = Condition::Matches;
        rest.remove_prefix(1);
    } else {
        problem = "'" + std::string(text) + "': expected =, != or ~ after the path";
        return std::nullopt;
    }
    condition.value = std::string(rest);
    if (condition.kind == Condition::Matches) {
        try {
            condition.pattern = std::make_shared<const std::regex>(
                condition.value, std::regex::ECMAScript | std::regex::optimize);
        } catch (const std::regex_error& error) {
            problem = "'" + std::string(text) + "': not a regular expression: " + error.what();
            return std::nullopt;
        }
    }
    return condition;
}
