#pragma once

// Gathers MLLP frames from the bytes of a connection as they come, however
// many reads a frame takes. Standard library only.

#include <optional>
#include <string>
#include <string_view>

class FrameReader {
public:
    // Takes the bytes of one read.
    void feed(std::string_view bytes) { held.append(bytes); }

    // The payload of the next complete frame, when one has come. Bytes in
    // front of its start byte belong to no frame: they are appended to
    // stray, and dropped.
    std::optional<std::string> nextFrame(std::string& stray);

    // What is held: the beginning of a frame, or bytes of none.
    const std::string& pending() const { return held; }
    void clear();

private:
    std::string held;
    // Where the search for the end bytes goes on, so that a frame that
    // comes in many reads is searched once.
    std::size_t searched = 0;
};
