#pragma once

// The names HL7 v2 gives its segments, fields and components, by version:
// the table in resources/hl7-fields.tsv (from the npm package
// hl7-dictionary, MIT), built into the program.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FieldEntry {
    std::string name;
    std::string type;    // the data type: XPN, CWE, ...
    bool repeats = false;
};

class Dictionary {
public:
    // The table as built into the program.
    static const Dictionary& builtIn();
    // A table in the file's own words (for the tests).
    explicit Dictionary(std::string_view table);

    // The version the names are taken from for a message's MSH-12: that
    // version when the table knows it, else the nearest before it, else
    // the first it knows.
    int versionFor(std::string_view version) const;
    const std::string& versionName(int version) const { return versions[std::size_t(version)]; }

    // Empty when the table has no name.
    std::string_view segmentName(int version, std::string_view segment) const;
    const FieldEntry* field(int version, std::string_view segment, int n) const;
    // A component (from 1) of a data type.
    const FieldEntry* component(int version, std::string_view type, int n) const;

private:
    struct Versioned {
        unsigned mask = 0;
        FieldEntry entry;
    };
    const FieldEntry* find(const std::map<std::pair<std::string, int>, std::vector<Versioned>>& in,
                           int version, std::string_view name, int n) const;

    std::vector<std::string> versions;
    std::map<std::pair<std::string, int>, std::vector<Versioned>> segments; // n = 0
    std::map<std::pair<std::string, int>, std::vector<Versioned>> fields;
    std::map<std::pair<std::string, int>, std::vector<Versioned>> types;
};
