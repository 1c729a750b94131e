#pragma once

// The HL7 v2 standard's definitions, as data: for each version from 2.1 to
// 2.7.1, its message structures, its segments' fields (data type,
// optionality, repetition, length, table), its composite data types'
// components, the tables with their values, and table 0354's map from
// message type and event to structure. Read from the lines of
// resources/hl7-definitions.tsv (tools/hl7-definitions.js describes them),
// which the build takes into the library, so that nothing is read at run
// time. Standard library only.
//
// Everything a check looks up for each value is found by number, not by
// name: segments, data types and tables have numbers given once, when the
// lines are read, and a version's segment or type is an index into a
// vector. A structure is compiled for matching (structure.h) the first time
// a message asks for it, once, whichever thread asks.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CompiledStructure;

class Definitions {
public:
    // A field of a segment, or a component of a composite type.
    // Sixteen bytes: a value's check looks up a few for each value.
    struct Field {
        int type = -1;            // the type's number (typeName); -1: none given
        int length = 0;           // the longest length; 0 none given
        std::int16_t table = 0;   // the table's number; 0 none
        std::int16_t repeats = 1; // the most repetitions; 0 without bound (a component: 1)
        char optionality = '-';   // R required, O optional, C conditional, B backward; - none

        bool required() const { return optionality == 'R'; }
    };
    struct Segment {
        bool defined = false; // the version has the segment
        std::vector<Field> fields;
    };
    struct TableValue {
        std::string value;
        std::string text;
        unsigned versions = 0; // bit N: version N holds it
    };
    struct Table {
        std::string name;
        std::vector<TableValue> values; // sorted by value, each once
        // The values of eight bytes at most as numbers (their bytes, the
        // first highest), sorted, with their versions: what a check
        // compares a value with.
        std::vector<std::pair<std::uint64_t, unsigned>> shortValues;
        // Bit N: HL7 defines the table in version N, as far as the data
        // tells: a field or component of type ID takes it there, and none
        // of type IS in any version (before 2.3 every coded value was an
        // ID, the site's tables' too).
        unsigned hl7Versions = 0;
        unsigned userVersions = 0; // bit N: a field or component of type IS takes it
        unsigned withValues = 0;   // bit N: it holds a value in version N
    };
    // What a message is validated as: the version's index, and what to say
    // when it is not the message's own.
    struct VersionChoice {
        int index = 0;
        std::string note;
    };

    // The definitions the programs are built with.
    static const Definitions& builtIn();
    // The definitions of text, in the lines' format (tests give their own).
    explicit Definitions(std::string_view text);
    ~Definitions();
    Definitions(const Definitions&) = delete;
    Definitions& operator=(const Definitions&) = delete;

    // The V line: "2.1", ..., "2.7.1".
    const std::vector<std::string>& versions() const { return versionNames; }
    // The message's own version when held; else the nearest before it (2.8
    // is validated as 2.7.1), else the first, and the newest for none; a
    // note for the others, naming option when the version is the option's.
    VersionChoice versionFor(std::string_view version, std::string_view option = {}) const;

    // Segments by number, from 0 to segmentCount(): a name any version
    // defines, -1 for any other.
    int segmentNumber(std::string_view name) const;
    std::size_t segmentCount() const { return segmentNames.size(); }
    const std::string& segmentName(int number) const { return segmentNames[std::size_t(number)]; }
    // The segment in a version; nullptr when the version has none so named.
    const Segment* segment(int version, int number) const
    {
        const std::vector<Segment>& segments = segmentsByVersion[std::size_t(version)];
        if (number < 0 || std::size_t(number) >= segments.size()
            || !segments[std::size_t(number)].defined)
            return nullptr;
        return &segments[std::size_t(number)];
    }

    // Data types by number, from 0 to typeCount(): a name any line gives,
    // -1 for any other.
    int typeNumber(std::string_view name) const;
    std::size_t typeCount() const { return typeNames.size(); }
    const std::string& typeName(int number) const { return typeNames[std::size_t(number)]; }
    // A composite type's components in a version; empty for a primitive
    // type, or one the version does not define.
    const std::vector<Field>& components(int version, int type) const
    {
        const std::vector<std::vector<Field>>& types = typesByVersion[std::size_t(version)];
        return type < 0 || std::size_t(type) >= types.size() ? noFields : types[std::size_t(type)];
    }

    // The table of that number, nullptr when there is none.
    const Table* table(int number) const;
    // Whether the table holds the value in the version.
    bool tableHolds(int version, int number, std::string_view value) const;
    // Whether it holds any value in the version.
    bool tableHasValues(int version, int number) const;

    // The structures of a version, by name, and their definitions.
    std::vector<std::string> structureNames(int version) const;
    int structureNumber(int version, std::string_view name) const; // -1: none
    const std::string& structureName(int version, int structure) const;
    std::string_view structureText(int version, int structure) const;
    // The structure of a message of that type and event: table 0354's
    // (the E lines) from 2.3.1 on, else the one keyed TYPE_EVENT; -1: none.
    int structureFor(int version, std::string_view type, std::string_view event) const;
    // Whether the version knows a message type (a structure or an event
    // of table 0354 begins with it), and an event of that type.
    bool knowsType(int version, std::string_view type) const;
    bool knowsEvent(int version, std::string_view type, std::string_view event) const;
    // The structure compiled for matching: once, on the first call.
    const CompiledStructure& compiled(int version, int structure) const;

private:
    struct Structure;
    struct Version;

    void readLine(std::string_view line);
    void readField(const std::vector<std::string_view>& parts, bool component);
    int addSegment(std::string_view name);
    int addType(std::string_view name);
    Table& addTable(int number);

    std::vector<std::string> versionNames;
    std::vector<Version> byVersion;
    // By version: the segments by number, the types' components by number.
    std::vector<std::vector<Segment>> segmentsByVersion;
    std::vector<std::vector<std::vector<Field>>> typesByVersion;
    const std::vector<Field> noFields;
    // Names to numbers: a segment's three letters or digits as a number
    // in base 36 into segmentIndex, which is -1 or the segment's number.
    std::vector<std::int16_t> segmentIndex;
    std::vector<std::string> segmentNames;
    std::map<std::string, int, std::less<>> typeIndex;
    std::vector<std::string> typeNames;
    std::vector<std::unique_ptr<Table>> tables; // by number, 0000 to 9999
};
