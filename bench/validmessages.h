#pragma once

// Generated HL7 v2.5.1 messages that the standard finds nothing in, for
// obrantis-validate's figures: ADT^A01 (an admission, with vital signs and
// laboratory results, allergies and diagnoses) and ORU^R01 (one order's
// results), half each, one to twenty OBX a message and of every length
// between. Every value is right by 2.5.1: dates and times, numbers (NM,
// SI, SN), HL7 tables' values (MSH-11 P, PID-24 Y or N, OBX-2, OBX-11 F,
// OBR-25 F, CE-3's coding systems), required fields and components filled,
// no value longer than its length. Message n is the same in every run.

#include <cstddef>
#include <string>

// Message n (from 1), its segments ending in CR, appended to out.
void appendValidMessage(std::string& out, long n);

// A file of messages 1, 2, ..., bytes long at least; the messages
// written. A shorter file holds the first messages of a longer one. Ends
// the bench when the file cannot be written.
long writeValidMessages(const std::string& path, std::size_t bytes);
