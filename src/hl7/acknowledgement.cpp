#include "acknowledgement.h"

#include "segments.h"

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
    return code == "AA" || code == "CA";
}
