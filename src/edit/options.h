#pragma once

// What obrantis-edit is asked to do: its command line, read with
// QCommandLineParser, the edits made in the order given (the parser keeps
// no order across options: the words are walked for it), their maps read.

#include "commandline.h"
#include "condition.h"
#include "deidedit.h"
#include "edits.h"

#include <QStringList>

#include <cstddef>
#include <string>
#include <vector>

struct EditOptions {
    // Input files in order; "-" is standard input, as is an empty list.
    std::vector<std::string> files;
    EditList edits;
    // --where: the messages edited; the others pass unchanged, or with
    // onlyMatching are left out.
    std::vector<Condition> conditions;
    bool onlyMatching = false;
    // --out: the folder the edited files are written in, named as the
    // inputs; empty: standard output.
    std::string outFolder;
    bool inPlace = false;
    std::size_t maxBytes = 64u << 20;
    // --deidentify or --rules: the de-identification, the last of edits;
    // null without.
    std::shared_ptr<DeidRun> deid;
};

ParsedCommandLine<EditOptions> parseEditCommandLine(const QStringList& arguments);
