#include "messages.h"

#include "segments.h"

namespace {

bool isEnvelope(std::string_view segment)
{
    const std::string_view name = segment.substr(0, 3);
    return name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS";
}

} // namespace

SplitMessages splitMessages(std::string_view file)
{
    SplitMessages result;
    std::size_t line = 0;
    forEachSegment(file, [&](std::string_view segment) {
        ++line;
        if (segment.empty() || isEnvelope(segment))
            return true;
        if (segment.starts_with("MSH")) {
            result.messages.emplace_back();
        } else if (result.messages.empty()) {
            result.problem = "line " + std::to_string(line) + ": a segment before the first MSH";
            return false;
        }
        std::string& message = result.messages.back();
        message.append(segment);
        message += '\r';
        return true;
    });
    if (result.messages.empty() && result.problem.empty())
        result.problem = "no message: no segment begins with MSH";
    return result;
}
