#include "messages.h"

#include "segments.h"

#include <algorithm>

namespace {

bool isEnvelope(std::string_view segment)
{
    const std::string_view name = segment.substr(0, 3);
    return name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS";
}

} // namespace

SplitMessages splitMessages(std::string_view file)
{
    // A byte-order mark, as editors on Windows write one, is no text.
    if (file.starts_with("\xEF\xBB\xBF"))
        file.remove_prefix(3);
    // A capture of MLLP frames: each frame's start byte and end byte are
    // taken as line breaks, and what they frame is read as any text is.
    std::string unframed;
    if (file.substr(std::min(file.find_first_not_of("\r\n \t"), file.size())).starts_with('\x0b')) {
        unframed.reserve(file.size());
        for (const char c : file)
            unframed += c == '\x0b' || c == '\x1c' ? '\r' : c;
        file = unframed;
    }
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
