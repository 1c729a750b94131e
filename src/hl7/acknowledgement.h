#pragma once

// The acknowledgement codes (MSA-1), and what a reply acknowledges: the
// first two fields of its MSA segment. Standard library only.

#include <optional>
#include <string>
#include <string_view>

// What an answer says of a message: taken, refused for an error in it, or
// rejected outright.
enum class AckCode { Accept, Error, Reject };

// MSA-1 for the code: AA, AE or AR in original mode; CA, CE or CR, the
// commit acknowledgements, in enhanced mode.
std::string_view ackCodeName(AckCode code, bool enhanced = false);
// The code an original-mode name stands for (AA, AE, AR); nothing for
// another text.
std::optional<AckCode> ackCodeNamed(std::string_view name);

struct Acknowledgement {
    std::string code;      // MSA-1: AA, AE, AR, CA, CE, CR, or what the peer wrote
    std::string controlId; // MSA-2: the control ID (MSH-10) of the message acknowledged
};

// MSA-1 and MSA-2 of the reply, nothing when the reply has no MSA segment.
// The field separator is the one the reply's MSH declares, "|" without an
// MSH.
std::optional<Acknowledgement> readAcknowledgement(std::string_view reply);

// AA and CA: the receiver accepted the message.
bool isAcceptance(std::string_view code);
