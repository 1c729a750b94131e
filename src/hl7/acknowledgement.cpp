#include "acknowledgement.h"

#include "segments.h"

#include <array>

namespace {

// MSA-1 by code, in original and in enhanced mode.
constexpr std::array<std::array<std::string_view, 2>, 3> CodeNames = {{
    {"AA", "CA"},
    {"AE", "CE"},
    {"AR", "CR"},
}};

} // namespace

std::string_view ackCodeName(AckCode code, bool enhanced)
{
    return CodeNames[std::size_t(code)][enhanced ? 1 : 0];
}

std::optional<AckCode> ackCodeNamed(std::string_view name)
{
    for (std::size_t code = 0; code < CodeNames.size(); ++code)
        if (CodeNames[code][0] == name)
            return AckCode(code);
    return std::nullopt;
}

std::optional<Acknowledgement> readAcknowledgement(std::string_view reply)
{
    char separator = '|';
    std::optional<Acknowledgement> found;
    forEachSegment(reply, [&](std::string_view segment) {
        if (segment.starts_with("MSH") && segment.size() > 3)
            separator = segment[3];
        if (!segment.starts_with("MSA") || (segment.size() > 3 && segment[3] != separator))
            return true;
        std::string_view fields = segment.substr(std::min<std::size_t>(segment.size(), 4));
        const std::size_t first = fields.find(separator);
        Acknowledgement ack;
        ack.code = fields.substr(0, first);
        if (first != std::string_view::npos) {
            fields.remove_prefix(first + 1);
            ack.controlId = fields.substr(0, fields.find(separator));
        }
        found = std::move(ack);
        return false;
    });
    return found;
}

bool isAcceptance(std::string_view code)
{
    return code == ackCodeName(AckCode::Accept) || code == ackCodeName(AckCode::Accept, true);
}
