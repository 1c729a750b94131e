#include "straybytes.h"

#include "console.h"

void StrayBytes::add(std::string_view bytes)
{
    count += bytes.size();
    if (head.size() < ShownBytes)
        head.append(bytes.substr(0, ShownBytes - head.size()));
}

std::string StrayBytes::text(std::string_view where) const
{
    std::string line = std::to_string(count) + " bytes " + std::string(where)
                       + " skipped: " + marksOnOneLine(head);
    if (count > head.size())
        line += "… (" + std::to_string(count - head.size()) + " more)";
    return line;
}

// The reader keeps at least what is shown.
static_assert(MessageReader::OutsideHead >= StrayBytes::ShownBytes);

std::string outsideText(const OutsideBytes& outside)
{
    StrayBytes stray;
    stray.add(outside.head);
    stray.addUnseen(outside.size - outside.head.size());
    return stray.text(outside.after == 0
                          ? "outside a frame before the first message"
                          : "outside a frame after message " + std::to_string(outside.after));
}

namespace {

// The first bytes of a line the reader kept, with a mark when it goes on.
std::string lineShown(const std::string& head)
{
    return marksOnOneLine(head) + (head.size() >= MessageReader::OutsideHead ? "…" : "");
}

} // namespace

std::string leadingText(const LeadingLines& leading)
{
    if (leading.count == 1)
        return "line " + std::to_string(leading.first)
               + " before the first MSH skipped: " + lineShown(leading.head);
    return "lines " + std::to_string(leading.first) + " to " + std::to_string(leading.last)
           + " before the first MSH skipped (" + std::to_string(leading.count)
           + " lines), the first: " + lineShown(leading.head);
}

std::string strayText(const StrayLines& strays, std::string_view fate)
{
    const std::string message = "message " + std::to_string(strays.message) + ": ";
    if (strays.count == 1)
        return message + "line " + std::to_string(strays.line) + " is no segment, "
               + std::string(fate) + ": " + lineShown(strays.head);
    if (strays.count == 2)
        return message + "lines " + std::to_string(strays.line) + " and "
               + std::to_string(strays.last) + " are no segment, " + std::string(fate)
               + "; the first: " + lineShown(strays.head);
    return message + std::to_string(strays.count) + " lines are no segment, the first line "
           + std::to_string(strays.line) + " and the last line " + std::to_string(strays.last)
           + ", " + std::string(fate) + "; the first: " + lineShown(strays.head);
}
