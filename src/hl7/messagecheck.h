#pragma once

// The whole check a program makes of a message, as obrantis-validate,
// obrantis-listen --validate and obrantis-send --validate make it: the
// standard's (validation.h), then each profile's lines in the order given
// (profile.h), then the run's tolerance over all of them. Built once a
// run, then used for every message. Standard library only.

#include "definitions.h"
#include "finding.h"
#include "profile.h"
#include "validation.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A profile's file: its name as findings and problems name it, and its text.
struct ProfileText {
    std::string name;
    std::string text;
};

class MessageCheck {
public:
    // The profiles' tables go into options' tables (a later profile's
    // replacing an earlier one's). Nothing, and problem says
    // "NAME:LINE:COLUMN: ..." a line for each bad line of every profile,
    // when a profile has a bad line; doubts, when given, what
    // Profile::parse doubts of their good lines.
    static std::optional<MessageCheck> make(const Definitions& definitions,
                                            ValidationOptions options,
                                            const std::vector<ProfileText>& profiles,
                                            Tolerance tolerance, std::string& problem,
                                            std::string* doubts = nullptr);

    // Appends the message's findings to found, in the order found, the
    // tolerance applied; returns what it was checked against.
    ValidationBasis check(const MessageView& message, const Utf8Converter* converter,
                          std::vector<Finding>& found) const;

    // Whether findings make a message invalid: any error, or with
    // warningsAsErrors any finding at all.
    static bool invalid(const std::vector<Finding>& found, bool warningsAsErrors = false);

private:
    MessageCheck(Validator validator, std::vector<Profile> profiles, Tolerance tolerance);

    Validator validator;
    std::vector<Profile> profiles;
    Tolerance tolerance;
};
