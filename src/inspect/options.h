#pragma once

// What obrantis-inspect is asked to do: its command line, read with
// QCommandLineParser.

#include "commandline.h"
#include "compare.h"
#include "condition.h"
#include "path.h"

#include <QStringList>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct InspectOptions {
    // Input files in order; "-" is standard input, as is an empty list.
    std::vector<std::string> files;
    // -f: one line a message; each path as read, and as the user wrote it
    // (the key of its value in JSON).
    struct Field {
        FieldPath path;
        std::string written;
    };
    std::vector<Field> fields;
    std::vector<Condition> conditions; // --where: all must hold
    bool count = false;
    bool json = false;
    bool raw = false;    // each message's bytes, as read
    bool header = false; // -f's TSV begins with a line of its columns
    bool color = false;
    bool diff = false; // files[0] against files[1]
    std::vector<IgnoredPath> ignored;
    // --diff pairs the messages by this path's value, not by position.
    std::optional<Field> key;
    std::string charset; // for messages whose MSH-18 is empty
    std::size_t maxBytes = 64u << 20;
    // What to say before the run, a line each: paths of segments that no
    // HL7 version defines.
    std::string warnings;
};

ParsedCommandLine<InspectOptions> parseInspectCommandLine(const QStringList& arguments);
