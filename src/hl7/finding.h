#pragma once

// What a check of a message found wrong: where, how bad, which kind (a
// code of HL7 table 0357, "message error condition codes"), and what was
// found against what was expected. Standard library only.
//
// The codes used:
//   100 segment sequence error     a required segment or group missing, a
//                                  segment out of place or repeated where
//                                  it may not repeat, an unknown segment, a
//                                  batch's count (BTS-1, FTS-1) that does
//                                  not add up
//   101 required field missing     a required field, component or
//                                  subcomponent empty
//   102 data type error            a value that is no value of its type, a
//                                  field repeated that may not repeat,
//                                  more components than its type has, a
//                                  batch's count that is no number
//   103 table value not found      a coded value not in its table
//   104 value too long             longer than the version allows (warning)
//   200 unsupported message type   MSH-9.1
//   201 unsupported event code     MSH-9.2
//   202 unsupported processing id  MSH-11
//   203 unsupported version id     MSH-12
// A site's profile uses the same codes for its own lines (101 a required
// value missing, 100 a required segment missing or a forbidden one there,
// 102 a forbidden value there or one that fails matches, 103 = and one-of
// and table, 104 max-length).

#include <string>
#include <vector>

// Where a finding stands, as ERR-2 gives it: the segment, which of the
// segments of its name (from 1), then field, repetition, component and
// subcomponent, each 0 where the finding is of the whole part above.
struct FindingPlace {
    std::string segment;
    int occurrence = 1;
    int field = 0;
    int repetition = 0;
    int component = 0;
    int subcomponent = 0;

    // As obrantis-inspect writes paths: "PID", "OBX[3]-5", "PID-3[2].1",
    // "PID-5.1.2"; [1] left out. Empty for a finding of the whole message
    // (no segment).
    std::string path() const;
    bool operator==(const FindingPlace&) const = default;
};

struct Finding {
    enum class Severity { Warning, Error };

    FindingPlace place;
    Severity severity = Severity::Error;
    int code = 0;
    std::string text;
    // The profile line it comes from; empty and 0 for the standard's own.
    std::string profileFile;
    int profileLine = 0;
};

const char* severityName(Finding::Severity severity); // "error", "warning"
