#pragma once

// obrantis-edit's de-identification: the rules (the built-in ones of
// --deidentify, or a --rules file), the run's key and the Deidentifier
// over them, applied to each message as one more MessageEdit. It is the
// last edit of the list: what the other edits bring into a message (a
// --set of ${PID-5} into another field) passes through the rules too, and
// --verify checks the message as it is written. The run's counts go to
// --report at its end.

#include "deidentify.h"
#include "deidkey.h"
#include "edits.h"

#include <cstdint>
#include <memory>
#include <string>

struct DeidRun {
    DeidRules rules;
    std::unique_ptr<HmacKey> key;
    std::unique_ptr<Deidentifier> deidentifier; // over rules and key, once both are read
    bool randomKey = false;                     // no --key-file: the notice is said first
    bool verify = false;
    std::string reportFile; // empty: none
    // The messages --verify found an original in, and the path of the last
    // (never the value).
    std::uint64_t unverified = 0;
    std::string unverifiedPath;
};

// The edit that de-identifies each message by run's Deidentifier. With
// verify, a message that still holds an original is counted in run and
// fails, its problem naming the path.
std::shared_ptr<const MessageEdit> makeDeidentifyEdit(std::shared_ptr<DeidRun> run);
