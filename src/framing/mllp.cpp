#include "mllp.h"

#include <cstring>

std::string WrapMllpFrame(std::string_view text)
{
    std::string frame;
    frame.reserve(MllpFrameStart.size() + text.size() + MllpFrameEnd.size());
    frame.append(MllpFrameStart);
    frame.append(text);
    frame.append(MllpFrameEnd);
    return frame;
}

std::string WrapMllpFrame(std::string&& text)
{
    const std::size_t size = text.size();
    if (text.capacity() < size + MllpFrameStart.size() + MllpFrameEnd.size())
        return WrapMllpFrame(std::string_view(text));
    text.resize(size + MllpFrameStart.size() + MllpFrameEnd.size());
    char* bytes = text.data();
    std::memmove(bytes + MllpFrameStart.size(), bytes, size);
    MllpFrameStart.copy(bytes, MllpFrameStart.size());
    MllpFrameEnd.copy(bytes + MllpFrameStart.size() + size, MllpFrameEnd.size());
    return std::move(text);
}

bool IsMllpFrame(std::string_view chunk)
{
    if (!chunk.starts_with(MllpFrameStart))
        return false;
    // Only the first end sequence counts: a chunk with a frame and more
    // behind it is not one frame.
    const auto end = chunk.find(MllpFrameEnd);
    return end != std::string_view::npos && end == chunk.size() - MllpFrameEnd.size();
}

std::string UnwrapMllpFrame(std::string_view chunk)
{
    if (!IsMllpFrame(chunk))
        return std::string(chunk);
    return std::string(chunk.substr(MllpFrameStart.size(),
                                    chunk.size() - MllpFrameStart.size() - MllpFrameEnd.size()));
}
