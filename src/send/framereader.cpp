#include "framereader.h"

#include "mllp.h"

std::optional<std::string> FrameReader::nextFrame(std::string& stray)
{
    const std::size_t start = held.find(MllpFrameStart);
    if (start == std::string::npos) {
        // No frame has begun: everything held is stray.
        stray.append(held);
        clear();
        return std::nullopt;
    }
    if (start > 0) {
        stray.append(held, 0, start);
        held.erase(0, start);
        searched = 0;
    }
    // The end bytes may straddle two reads: look again from one byte back.
    const std::size_t from = std::max<std::size_t>(MllpFrameStart.size(), searched);
    const std::size_t end = held.find(MllpFrameEnd, from);
    if (end == std::string::npos) {
        searched = held.size() > 0 ? held.size() - 1 : 0;
        return std::nullopt;
    }
    std::string payload = held.substr(MllpFrameStart.size(), end - MllpFrameStart.size());
    held.erase(0, end + MllpFrameEnd.size());
    searched = 0;
    return payload;
}

void FrameReader::clear()
{
    held.clear();
    searched = 0;
}
