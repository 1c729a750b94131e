#pragma once

// Gathers MLLP frames from the bytes of a connection as they come, however
// many reads a frame takes and however many frames one read holds. Unlike
// the frame functions of mllp.h, it keeps what it has been given between
// calls. No I/O; standard library only.
//
// A limit bounds what is held: a frame whose payload grows past it keeps
// only its head (enough to read its header), its other bytes are counted
// and dropped as they come, and it is handed out truncated once its end
// bytes arrive. Whether a frame is truncated depends on its size alone,
// never on how its bytes were split over reads.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

struct MllpFrame {
    // The payload, or its first bytes when the frame was too large.
    std::string payload;
    // The payload's whole size.
    std::size_t size = 0;
    bool truncated() const { return size > payload.size(); }
};

class FrameReader {
public:
    // Payloads larger than limit are truncated to their first HeadBytes
    // (or limit, when smaller).
    static constexpr std::size_t HeadBytes = 64 * 1024;
    explicit FrameReader(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : limit(limit)
    {
    }

    // Takes the bytes of one read.
    void feed(std::string_view bytes);

    // The next complete frame, when one has come. Bytes in front of its
    // start byte belong to no frame: they are appended to stray, and
    // dropped.
    std::optional<MllpFrame> nextFrame(std::string& stray);
    // The same into frame, whose room is kept from one frame to the next (a
    // sender's loop): false when no frame has come.
    bool nextFrame(MllpFrame& frame, std::string& stray);

    // What is held: the beginning of a frame, or bytes of none. Empty while
    // a frame past the limit is being dropped.
    const std::string& pending() const { return held; }
    // While the bytes of a frame past the limit are being dropped, the head
    // it keeps (to tell whether it names a message before its end comes);
    // nothing otherwise.
    const std::string* oversizeHead() const
    {
        return overLimit && !overLimit->ended ? &overLimit->head : nullptr;
    }
    // The bytes of a frame begun and not ended (its start byte, and its
    // payload so far, dropped bytes of one past the limit included): what
    // an end of the stream now would lose.
    std::size_t unfinished() const
    {
        if (overLimit && !overLimit->ended)
            return 1 + overLimit->size;
        return held.starts_with('\x0b') ? held.size() : 0;
    }
    // Forgets everything held, a frame being dropped included.
    void clear();

private:
    // A frame past the limit: its head, and how many payload bytes came.
    struct Oversize {
        std::string head;
        std::size_t size = 0;
        bool lastWasEndByte = false; // the end pair may straddle two reads
        bool ended = false;
    };

    std::size_t limit;
    std::string held;
    // Where the search for the end bytes goes on, so that a frame that
    // comes in many reads is searched once.
    std::size_t searched = 0;
    std::optional<Oversize> overLimit;
};
