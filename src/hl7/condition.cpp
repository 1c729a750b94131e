#include "condition.h"

bool Condition::holds(const MessageView& message, const Utf8Converter* converter) const
{
    return holdsAt(*this, path, message, converter);
}

bool holdsAt(const ValueTest& test, const FieldPath& path, const MessageView& message,
             const Utf8Converter* converter)
{
    if (test.kind == ValueTest::Always)
        return true;
    const Separators& marks = message.separators();
    const auto passes = [&](const FieldValue& value) {
        return test.holdsForWritten(value.present() ? std::optional(value.raw) : std::nullopt,
                                    value.escaped, marks, converter);
    };
    if (path.single())
        return passes(message.at(path));
    // != holds when every value differs; the others when any passes.
    const bool every = test.kind == ValueTest::Differs;
    bool result = every;
    message.forEachChosen(path, converter, [&](const ChosenValue& chosen) {
        if (passes(chosen.value) == every)
            return true;
        result = !every;
        return false;
    });
    return result;
}

bool allHold(const std::vector<Condition>& conditions, const MessageView& message,
             const Utf8Converter* converter)
{
    for (const Condition& condition : conditions)
        if (!condition.holds(message, converter))
            return false;
    return true;
}

std::optional<Condition> parseCondition(std::string_view text, std::string& problem)
{
    Condition condition;
    condition.text = std::string(text);
    if (text == "*")
        return condition;
    std::size_t op = 0;
    std::string why;
    const std::optional<FieldPath> path = readFieldPath(text, "=!~", op, why, PathForm::Several);
    if (path && op == text.size()) {
        const std::string forms = "PATH=VALUE, PATH!=VALUE, PATH~REGEX, PATH~*REGEX or *";
        problem = "'" + std::string(text) + "' is no condition: " + forms;
        return std::nullopt;
    }
    if (!path) {
        problem = "'" + std::string(text) + "': " + why;
        return std::nullopt;
    }
    condition.path = *path;
    const std::size_t length = readOperator(text.substr(op), condition, why);
    if (length == 0) {
        problem = "'" + std::string(text)
                  + "': " + (why.empty() ? "expected =, !=, ~ or ~* after the path" : why);
        return std::nullopt;
    }
    condition.value = std::string(text.substr(op + length));
    std::size_t at = 0;
    if (!prepareTest(condition, why, at)) {
        problem = "'" + std::string(text) + "': column " + std::to_string(op + length + at + 1)
                  + ": " + why;
        return std::nullopt;
    }
    return condition;
}
