#pragma once

// The acknowledgement obrantis-listen sends for a message, built from the
// message's own header: its separators, MSH-3/4 and MSH-5/6 swapped, MSH-9
// ACK with the message's trigger event, MSH-11 and MSH-12 copied, MSA-2 the
// message's MSH-10, and with an error code an ERR segment in the v2.5
// layout. Original mode (MSH-15 empty or absent) answers AA, AE or AR;
// enhanced mode (MSH-15 given) answers with a commit acknowledgement, CA,
// CE or CR, sent or not as MSH-15 asks. Standard library only: no I/O, no
// clock; the caller gives the time and the control ID.

#include "acknowledgement.h"
#include "message.h"

#include <string>
#include <string_view>

// An ERR segment's cause: a code of HL7 table 0357 and a text for people.
struct AckError {
    int code = 207; // application internal error
    std::string text;
};

struct AckRequest {
    AckCode code = AckCode::Accept;
    AckError error;        // for Error and Reject
    std::string controlId; // MSH-10 of the acknowledgement
    std::string time;      // MSH-7, as HL7 writes a time
    std::string acceptText; // MSA-3, for an acceptance (AA, CA); none when empty
};

struct AckReply {
    // The message could be read as HL7 (an MSH at its start that names its
    // separators, none of them a frame byte or an end of segment); an
    // unreadable one is answered AR in the standard separators, MSA-2
    // empty, and problem says why.
    bool readable = false;
    std::string problem;
    // False when enhanced mode says no answer goes (MSH-15 NE, or ER on
    // success, or SU on an error).
    bool send = true;
    // MSA-1 as sent: AA, AE, AR, CA, CE or CR.
    std::string code;
    // The acknowledgement, each segment ending in CR; no frame.
    std::string text;
    // MSH-9 and MSH-10 of the message, for the status line.
    std::string messageType;
    std::string messageControlId;
};

// The acknowledgement of a message already read.
AckReply acknowledge(const MessageView& message, const AckRequest& request);
// The answer to bytes that could not be read as a message (why: problem):
// AR in the standard separators, MSA-2 empty.
AckReply acknowledgeUnreadable(std::string_view bytes, const std::string& problem,
                               const AckRequest& request);
// The message read, then answered one way or the other.
AckReply acknowledge(std::string_view message, const AckRequest& request);

// The description HL7 table 0357 gives a code ("Application internal
// error" for 207); empty for a code it does not list.
std::string_view errorCodeText(int code);
