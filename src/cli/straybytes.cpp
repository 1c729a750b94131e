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
