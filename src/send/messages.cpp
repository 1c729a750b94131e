/*
 * Cuts a file into messages at each segment that starts with MSH, dropping blank lines and
 * envelope segments. Each kept segment ends in one CR, whatever line break followed it: "MSH|a",
 * CR LF, LF, "PID|b" gives one message of two segments.
 */
#include "messages.h"

namespace {

bool isEnvelope(std::string_view segment)
{
    // A segment shorter than three characters gives a shorter name, which matches none of these.
    const std::string_view name = segment.substr(0, 3);
    return name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS";
}

} // namespace

SplitMessages splitMessages(std::string_view file)
{
    SplitMessages result;
    std::size_t line = 0;
    std::size_t at = 0;
    while (at < file.size()) {
        // Blank and envelope lines count too, so the number in the problem is the line's place in
        // the file.
        ++line;
        const std::size_t end = file.find_first_of("\r\n", at);
        const std::string_view segment =
            file.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? file.size() : end + 1;
        // CR LF is one line break.
        if (end != std::string_view::npos && file[end] == '\r' && at < file.size()
            && file[at] == '\n')
            ++at;

        if (segment.empty() || isEnvelope(segment))
            continue;
        if (segment.starts_with("MSH")) {
            result.messages.emplace_back();
        } else if (result.messages.empty()) {
            result.messages.clear();
            result.problem = "line " + std::to_string(line) + ": a segment before the first MSH";
            return result;
        }
        std::string& message = result.messages.back();
        message.append(segment);
        message += '\r';
    }
    if (result.messages.empty())
        result.problem = "no message: no segment begins with MSH";
    return result;
}
