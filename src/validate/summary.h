#pragma once

// obrantis-validate --summary: how many findings there are of each code at
// each path, over all the messages of the run, and in how many messages,
// for an analyst's first look at an archive. A path is folded over the
// index of its segment and of its field's repetition: the findings at
// OBX-5, OBX[2]-5 and OBX[37]-5 are one row, OBX[*]-5 (OBX-5 when only
// the first OBX's were found), so that what is held grows with the kinds
// of finding, not with the messages or their segments: a row a code,
// severity and folded path (and profile line), with the first finding's
// text as its example.

#include "finding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class FindingSummary {
public:
    // A finding of the run's message numbered message (from 1, over all
    // the files; 0: of a file's batches, which counts no message).
    void add(const Finding& finding, std::uint64_t message);

    // The rows, the most findings first (then by code and path), after a
    // line that names the columns, written when there is no finding too;
    // "-" messages for a row of the batches' counts, of no message.
    void write(std::string& out) const;

private:
    struct Key {
        int code = 0;
        Finding::Severity severity = Finding::Severity::Error;
        std::string segment;
        int field = 0;
        bool repetition = false; // of a repetition, not the whole field
        int component = 0;
        int subcomponent = 0;
        std::string profileFile; // a profile's line is a row of its own
        int profileLine = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Row {
        std::uint64_t findings = 0;
        std::uint64_t messages = 0;
        std::uint64_t lastMessage = 0;
        bool manySegments = false;    // a finding past the segment's first
        bool manyRepetitions = false; // a finding past the field's first repetition
        std::string text;
    };
    static std::string pathOf(const Key& key, const Row& row);

    std::unordered_map<Key, Row, KeyHash> rows;
    Key scratch; // a finding's key, built in the same storage each time
};
