#pragma once

// A finding as obrantis-validate (and obrantis-send --validate) writes it:
// a line for a person and for grep, in the shape of a compiler's
// diagnostics,
//
//   a.hl7:2: PID-7: error 102: not a date YYYY[MM[DD]]: 1980-01-01
//   a.hl7:2: PV1-2: error 103: X is not one of I,O,E (profile site.txt:3)
//
// (a profile's finding names its file and line in its text, wherever the
// text is written)
// or one JSON object a line for jq, its keys in the order of their names,
// as every JSON object of the programs has them:
//
//   {"code":102,"control_id":"C1","file":"a.hl7","message":2,"path":"PID-7",
//    "profile":"site.txt","profile_line":3,"severity":"error","text":"..."}
//
// A finding of a file's batches (BTS-1 against its count) is of no
// message: "a.hl7: BTS-1: ...", and null for its message and control ID.
// What a file's findings share is written once a file.

#include "finding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class FindingText {
public:
    enum class Form { Line, Json };
    FindingText(Form form, bool color);

    // The file of the findings that follow, named as the reader names it.
    void file(const std::string& name);

    // A finding of the message numbered number in the file (0: of the
    // file's batches), whose MSH-10 reads controlId (nothing: absent),
    // appended to out as a line.
    void append(std::string& out, std::size_t number, const std::optional<std::string>& controlId,
                const Finding& finding);

private:
    void appendLine(std::string& out, std::size_t number, const Finding& finding) const;
    void appendJson(std::string& out, std::size_t number,
                    const std::optional<std::string>& controlId, const Finding& finding);

    const Form form;
    const bool color;
    std::string fileText;    // the file as its lines or objects write it
    std::string profileName; // the last profile named, and its JSON
    std::string profileJson;
};
