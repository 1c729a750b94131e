#pragma once

// Acknowledgements both ways: what a reply acknowledges (its MSA segment),
// and the acknowledgement a receiver builds for a message. Standard library
// only: no I/O, no clock; the caller gives the time and the control ID.
//
// The acknowledgement is built from the message's own header: its
// separators, MSH-3/4 and MSH-5/6 swapped, MSH-9 ACK with the message's
// trigger event, MSH-11 and MSH-12 copied, MSA-2 the message's MSH-10, and
// with an error code an ERR segment in the v2.5 layout, or one a finding of
// a check of the message (see AckRequest::findings). It is written in
// the message's character set: MSH-18 copied when the message has one, and
// the receiver's own texts (UTF-8) converted into the set, a character it
// cannot hold written '?'. Original mode
// (MSH-15 empty or absent) answers AA, AE or AR; enhanced mode (MSH-15
// given) answers with a commit acknowledgement, CA, CE or CR, sent or not
// as MSH-15 asks.

#include "finding.h"
#include "message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Charsets;

// What an answer says of a message: taken, refused for an error in it, or
// rejected outright.
enum class AckCode { Accept, Error, Reject };

// MSA-1 for the code: AA, AE or AR in original mode; CA, CE or CR, the
// commit acknowledgements, in enhanced mode.
std::string_view ackCodeName(AckCode code, bool enhanced = false);
// The code an original-mode name stands for (AA, AE, AR); nothing for
// another text.
std::optional<AckCode> ackCodeNamed(std::string_view name);
// AA and CA: the receiver accepted the message.
bool isAcceptance(std::string_view code);

// --- Reading a reply ----------------------------------------------------

// As they stand in the reply's bytes, which must outlive them.
struct Acknowledgement {
    std::string_view code;      // MSA-1: AA, AE, AR, CA, CE, CR, or what the peer wrote
    std::string_view controlId; // MSA-2: the control ID (MSH-10) of the message acknowledged
};

// MSA-1 and MSA-2 of the reply's first MSA segment; nothing when it has
// none.
std::optional<Acknowledgement> readAcknowledgement(const MessageView& reply);

// --- Building one -------------------------------------------------------

// An ERR segment's cause: a code of HL7 table 0357 and a text for people.
struct AckError {
    int code = 207; // application internal error
    std::string text;
};

// The texts in UTF-8, as the receiver has them (a rule's text from its
// command line or file, a file's name).
struct AckRequest {
    AckCode code = AckCode::Accept;
    AckError error;         // for Error and Reject, when there are no findings
    std::string controlId;  // MSH-10 of the acknowledgement
    std::string time;       // MSH-7, as HL7 writes a time
    std::string acceptText; // MSA-3, for an acceptance (AA, CA); none when empty
    // For Error and Reject: what a check found wrong with the message, said
    // in place of error. From v2.5 on, one ERR segment a finding: ERR-2 its
    // place (segment ^ its occurrence ^ field ^ repetition ^ component ^
    // subcomponent, as far as it goes), ERR-3 its code of table 0357, ERR-4
    // E or W, ERR-8 its text. Before v2.5 (MSH-12 2.1 to 2.4), whose ERR has
    // ERR-1 alone and whose ACK has one ERR at most, as HAPI answers them:
    // one ERR, ERR-1 repeated, one ELD a finding (segment ^ occurrence ^
    // field ^ code & table 0357's text & HL70357 & & the finding's text);
    // an ELD has no place for the severity, nor below a field.
    std::vector<Finding> findings;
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

// The acknowledgement of a message already read. charsets: the converters
// opened so far, for the message's set (one of its own when none is
// given), asked only when a text of the request is past ASCII.
AckReply acknowledge(const MessageView& message, const AckRequest& request,
                     Charsets* charsets = nullptr);
// The answer to bytes that could not be read as a message (why: problem):
// AR in the standard separators, MSA-2 empty.
AckReply acknowledgeUnreadable(std::string_view bytes, const std::string& problem,
                               const AckRequest& request);
// The message read, then answered one way or the other.
AckReply acknowledge(std::string_view message, const AckRequest& request,
                     Charsets* charsets = nullptr);

// The description HL7 table 0357 gives a code ("Application internal
// error" for 207); empty for a code it does not list.
std::string_view errorCodeText(int code);
