#pragma once

// A message as obrantis-send sends it: prepared once when it is read (its
// bytes unframed, the control ID its header declares, and where MSH-7 and
// MSH-10 stand), and put on the wire once a send, framed unless raw, with
// its own control ID and time of sending when each message gets its own.
// Standard library only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Outgoing {
    std::string payload;   // the message, no frame
    std::string controlId; // MSH-10 as the message declares it; empty: none readable

    // Where a field's value stands in payload.
    struct Place {
        std::size_t at = 0;
        std::size_t size = 0;
    };
    // With a readable header, prepared for stamping: MSH-7 and MSH-10.
    bool stampable = false;
    Place time;
    Place control;
    // A mark between the original control ID and the number, that is none
    // of the message's separators.
    char idMark = 0;

    // What answer the message asks for (MSH-15, enhanced mode): always (as
    // in original mode), none (NE), or one only on an error (ER).
    enum class Answer { Always, Never, OnError };
    Answer answer = Answer::Always;
};

// The message with its control ID; with stampable, its header made to have
// an MSH-10 (empty fields added as needed) and both places found.
Outgoing prepareOutgoing(std::string message, bool stampable);

// A control ID of its own for the message with this number: the original,
// cut to leave room, the message's mark, and the number in base 36.
std::string uniqueControlId(const Outgoing& message, std::int64_t number);

// The bytes that go out into wire (its room kept from one message to the
// next): framed unless raw; with a time, MSH-7 and MSH-10 replaced by time
// and controlId.
void composeOutgoing(const Outgoing& message, bool raw, std::string_view time,
                     std::string_view controlId, std::string& wire);
