#pragma once

// What obrantis-validate is asked to do: its command line, read with
// QCommandLineParser. The profiles are named here, and read by the run
// before any message.

#include "commandline.h"
#include "messagecheck.h"

#include <QStringList>

#include <cstddef>
#include <string>
#include <vector>

struct ValidateOptions {
    // Input files in order; "-" is standard input, as is an empty list.
    // With checkProfiles, the profiles to check.
    std::vector<std::string> files;
    // --profile, in the order given.
    std::vector<std::string> profiles;
    // --check-profile: the profiles are checked, and no message is read.
    bool checkProfiles = false;
    // --strict and --hl7-version.
    ValidationOptions validation;
    // --allow and --warn.
    Tolerance tolerance;
    bool warningsAsErrors = false;
    bool json = false;
    bool summary = false;
    bool color = false;
    std::string charset; // for messages whose MSH-18 is empty
    std::size_t maxBytes = 64u << 20;
};

ParsedCommandLine<ValidateOptions> parseValidateCommandLine(const QStringList& arguments);
