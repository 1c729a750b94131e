/*
 * Walks the reply's segments once, taking the field separator from the header on the way, and
 * stops at the first MSA segment that uses it.
 */
#include "acknowledgement.h"

namespace {

// Calls visit with each segment until it returns true.
template <class Visit> void forEachSegment(std::string_view text, Visit visit)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        const std::string_view segment =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // CR LF leaves an empty segment between its two characters, passed over here.
        if (!segment.empty() && visit(segment))
            return;
        if (end == std::string_view::npos)
            return;
        at = end + 1;
    }
}

} // namespace

std::optional<std::string> acknowledgementCode(std::string_view reply)
{
    char separator = '|';
    std::optional<std::string> code;
    forEachSegment(reply, [&](std::string_view segment) {
        if (segment.starts_with("MSH") && segment.size() > 3)
            separator = segment[3];
        if (!segment.starts_with("MSA") || (segment.size() > 3 && segment[3] != separator))
            return false;
        // substr throws past the end, so a bare "MSA" is capped at 3 and gives an empty code, not
        // nothing. "MSA|AA|7" leaves "AA|7", hence "AA".
        const std::string_view fields = segment.substr(std::min<std::size_t>(segment.size(), 4));
        code = std::string(fields.substr(0, fields.find(separator)));
        return true;
    });
    return code;
}

bool isAcceptance(std::string_view code)
{
    // An exact match: "aa" or an empty code is no acceptance.
    return code == "AA" || code == "CA";
}
