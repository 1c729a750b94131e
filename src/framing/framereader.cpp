#include "framereader.h"

#include "mllp.h"

#include <algorithm>

void FrameReader::feed(std::string_view bytes)
{
    if (!overLimit || overLimit->ended) {
        held.append(bytes);
        return;
    }
    if (bytes.empty())
        return;
    // Dropping a frame past the limit: only its end is looked for.
    Oversize& frame = *overLimit;
    std::size_t after = std::string_view::npos;
    if (frame.lastWasEndByte && !bytes.empty() && bytes.front() == MllpFrameEnd[1]) {
        // The end pair's first byte was counted as payload.
        --frame.size;
        after = 1;
    } else if (const std::size_t end = bytes.find(MllpFrameEnd); end != std::string_view::npos) {
        frame.size += end;
        after = end + MllpFrameEnd.size();
    }
    if (after == std::string_view::npos) {
        frame.size += bytes.size();
        frame.lastWasEndByte = !bytes.empty() && bytes.back() == MllpFrameEnd[0];
        return;
    }
    frame.ended = true;
    held.append(bytes.substr(after));
}

std::optional<MllpFrame> FrameReader::nextFrame(std::string& stray)
{
    MllpFrame frame;
    if (!nextFrame(frame, stray))
        return std::nullopt;
    return frame;
}

bool FrameReader::nextFrame(MllpFrame& frame, std::string& stray)
{
    if (overLimit) {
        if (!overLimit->ended)
            return false;
        frame.payload = std::move(overLimit->head);
        frame.size = overLimit->size;
        overLimit.reset();
        return true;
    }
    const std::size_t start = held.find(MllpFrameStart);
    if (start == std::string::npos) {
        // No frame has begun: everything held is stray.
        stray.append(held);
        held.clear();
        searched = 0;
        return false;
    }
    if (start > 0) {
        stray.append(held, 0, start);
        held.erase(0, start);
        searched = 0;
    }
    // The end bytes may straddle two reads: look again from one byte back.
    const std::size_t from = std::max<std::size_t>(MllpFrameStart.size(), searched);
    const std::size_t end = held.find(MllpFrameEnd, from);
    const std::size_t payloadSize =
        (end == std::string::npos ? held.size() : end) - MllpFrameStart.size();
    const std::size_t headSize = std::min(limit, HeadBytes);
    if (end == std::string::npos) {
        // A last byte that may begin the end pair is not yet payload.
        const bool endMayFollow = held.back() == MllpFrameEnd[0];
        if (payloadSize - (endMayFollow ? 1 : 0) <= limit) {
            searched = held.size() > 0 ? held.size() - 1 : 0;
            return false;
        }
        // Past the limit with no end in sight: keep the head, drop the rest
        // as it comes. A last byte that may begin the end pair is counted
        // as payload until the next read tells.
        Oversize oversize;
        oversize.head = held.substr(MllpFrameStart.size(), headSize);
        oversize.size = payloadSize;
        oversize.lastWasEndByte = endMayFollow;
        held.clear();
        searched = 0;
        overLimit = std::move(oversize);
        return false;
    }
    frame.size = payloadSize;
    frame.payload.assign(held, MllpFrameStart.size(),
                         payloadSize <= limit ? payloadSize : headSize);
    held.erase(0, end + MllpFrameEnd.size());
    searched = 0;
    return true;
}

void FrameReader::clear()
{
    held.clear();
    searched = 0;
    overLimit.reset();
}
