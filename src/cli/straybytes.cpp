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
