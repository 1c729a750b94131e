#pragma once

// The HL7 Minimal Lower Layer Protocol block: a start byte, the payload and
// the two end bytes. No length field, no escaping: any byte value, the frame
// bytes included, may stand in a payload. Every chunk is judged by itself;
// nothing is buffered between calls.

#include <string>
#include <string_view>

inline constexpr std::string_view MllpFrameStart{"\x0b", 1};
inline constexpr std::string_view MllpFrameEnd{"\x1c\x0d", 2};

// The start byte, the text unchanged, the end bytes.
std::string WrapMllpFrame(std::string_view text);
// The same, in the text's own buffer when it has room for the three frame
// bytes: a message of megabytes is moved, not copied into new memory.
std::string WrapMllpFrame(std::string&& text);
inline std::string WrapMllpFrame(const char* text)
{
    return WrapMllpFrame(std::string_view(text));
}

// True when the chunk begins with the start byte and the first occurrence of
// the end bytes is at its very end.
bool IsMllpFrame(std::string_view chunk);

// The payload when the chunk is one frame, otherwise the chunk unchanged.
std::string UnwrapMllpFrame(std::string_view chunk);
