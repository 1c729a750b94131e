#pragma once

// What the programs that check messages share (obrantis-validate, and
// obrantis-listen and obrantis-send with --validate): the options of the
// check (--profile, --allow, --warn, --hl7-version, --strict), declared and
// read in one place, and the check made of them once a run, against the
// standard's definitions built in, its profiles read from their files. A
// finding is written by findingtext.h.

#include "profile.h"
#include "validation.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class MessageCheck;
class OptionParser;

// What the options ask of the check.
struct CheckChoice {
    std::vector<std::string> profiles; // --profile, in the order given
    ValidationOptions validation;      // --strict, --hl7-version
    Tolerance tolerance;               // --allow, --warn
};

// The options as --help lists them.
struct CheckOptions {
    CheckOptions();

    const QCommandLineOption profile, allow, warn, hl7Version, strict;

    void addTo(OptionParser& parser) const;
    // What the command line asks for; what is wrong, or nothing.
    QString read(const QCommandLineParser& parser, CheckChoice& choice) const;
    // The first of them given, as "--profile"; empty when none is (for a
    // program where they go with another option).
    QString firstGiven(const QCommandLineParser& parser) const;
};

// The check the choice asks for, its profiles read in turn: nothing, and
// problem says why (a profile that cannot be read, or "NAME:LINE:COLUMN:
// ..." for its bad line), when it cannot be made.
std::shared_ptr<const MessageCheck> makeCheck(const CheckChoice& choice, std::string& problem);
