#include "condition.h"

bool Condition::holds(const MessageView& message, const Utf8Converter* converter) const
{
    return holdsAt(*this, path, message, converter);
}

namespace {

// The values a path chooses taken one at a time: the test holds when any of
// them passes it, or with != when every one does. A visitor holds only a
// pointer to it, so that no function object of the visit is allocated.
struct Tally {
    const ValueTest& test;
    const Separators& marks;
    const Utf8Converter* converter;
    int repetition; // 0: any
    bool every;
    bool result;

    bool passes(const FieldValue& value) const
    {
        return test.holdsForWritten(value.present() ? std::optional(value.raw) : std::nullopt,
                                    value.escaped, marks, converter);
    }
    // False when the result is known.
    bool take(const ChosenValue& chosen)
    {
        if ((repetition != 0 && chosen.repetition != repetition) || passes(chosen.value) == every)
            return true;
        result = !every;
        return false;
    }
};

Tally tally(const ValueTest& test, const MessageView& message, const Utf8Converter* converter,
            int repetition)
{
    const bool every = test.kind == ValueTest::Differs;
    return {test, message.separators(), converter, repetition, every, every};
}

} // namespace

bool holdsAt(const ValueTest& test, const FieldPath& path, const MessageView& message,
             const Utf8Converter* converter)
{
    if (test.kind == ValueTest::Always)
        return true;
    Tally values = tally(test, message, converter, 0);
    if (path.single())
        return values.passes(message.at(path));
    message.forEachChosen(path, converter,
                          [&values](const ChosenValue& chosen) { return values.take(chosen); });
    return values.result;
}

bool holdsIn(const ValueTest& test, const FieldPath& path, const MessageView& message,
             const MessageView::Segment& segment, int occurrence, int repetition,
             const Utf8Converter* converter)
{
    if (test.kind == ValueTest::Always)
        return true;
    Tally values = tally(test, message, converter, repetition);
    message.forEachChosenIn(segment, occurrence, path, converter,
                            [&values](const ChosenValue& chosen) { return values.take(chosen); });
    return values.result;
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
