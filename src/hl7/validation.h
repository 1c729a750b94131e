#pragma once

// Whether a message is what its version of HL7 v2 says it must be: its
// segments against the structure MSH-9 names, each field's optionality,
// repetition, data type, table and length, and its header (MSH-9, MSH-11,
// MSH-12), by the standard's definitions (definitions.h). Every finding
// is given, not only the first, in the order of the message. A site's
// own rules (profile.h) are checked beside this, not in it. Standard
// library only.

#include "charset.h"
#include "finding.h"
#include "message.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Definitions;
struct ValidatorData;

struct ValidationOptions {
    // Z-segments out of place and components beyond a type's count are
    // errors, not allowed or warnings.
    bool strict = false;
    // The version to validate as, whatever MSH-12 says; empty: MSH-12.
    std::string version;
    // A site's values for tables, by number ("0001"): checked in place of
    // the standard's own values, and for user-defined tables, which are
    // not checked without them.
    std::map<std::string, std::vector<std::string>> tables;
};

// What one message was checked against.
struct ValidationBasis {
    std::string version;   // the version of the definitions used: "2.5.1"
    std::string structure; // "ADT_A01"; empty when none could be chosen
    // The message's version is one the definitions do not hold (2.8 and
    // later): what to say of it, once a file ("version 2.8 is validated as
    // 2.7.1, the nearest version before it").
    std::string versionNote;
};

class Validator {
public:
    Validator(const Definitions& definitions, ValidationOptions options);

    // Appends the findings of one message to found, and returns what it
    // was checked against. Values are compared as a person reads them
    // (escapes undone, in UTF-8 by converter when one is given).
    ValidationBasis check(const MessageView& message, const Utf8Converter* converter,
                          std::vector<Finding>& found) const;

private:
    const Definitions& definitions;
    ValidationOptions options;
    // What it works out once from both, shared by its copies.
    std::shared_ptr<const ValidatorData> data;
};

// The counts of a file's batch envelopes against its messages: BTS-1 the
// number of messages of its batch, FTS-1 the number of batches of its
// file. Fed in the order of the file.
class BatchCount {
public:
    // An envelope segment (FHS, BHS, BTS, FTS) as it stands, with the
    // field separator of the file. Findings of a count that does not add
    // up go to found, placed at the BTS or FTS (its occurrence in the
    // file) and its field 1.
    void envelope(std::string_view segment, std::vector<Finding>& found);
    void message();
    // At the end of the file: a batch or file header left open (a
    // warning: the standard leaves the trailers out of what is required,
    // but then nothing counts).
    void end(std::vector<Finding>& found);

private:
    void count(std::string_view name, int field, long long expected, std::string_view segment,
               int occurrence, std::vector<Finding>& found);

    long long inBatch = 0;
    long long batches = 0;
    int trailers = 0;
    int fileTrailers = 0;
    int headers = 0;
    int fileHeaders = 0;
    bool batchOpen = false;
    bool fileOpen = false;
};
