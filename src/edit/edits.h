#pragma once

// The changes obrantis-edit makes to a message, each a MessageEdit: a value
// set (--set, its text a template of the message's own values), values
// cleared (--clear), segments deleted (--delete), values mapped by a table
// (--map). A run applies its list of edits in order to each message; any
// other change of a message is one more MessageEdit on that list.
//
// An edit works on the message's text, its segments each ended by CR, and
// changes only the bytes of what it names: every other byte stays.

#include "csv.h"
#include "message.h"
#include "path.h"
#include "template.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an edit's values may name beside the message's own: ${seq}, the
// message's number over the run (from 1); ${now}, the run's time as HL7
// writes it; ${control}, a control ID new for each message of the run.
// view: the message read, over its bytes, while no edit has changed them
// (so that it is not read again); null after.
struct EditContext {
    std::uint64_t seq = 1;
    std::string now;
    std::string control;
    const MessageView* view = nullptr;
};

class MessageEdit {
public:
    virtual ~MessageEdit() = default;
    // Changes the message: false, and problem says why, when it cannot be
    // (the message is then as it was, or partly changed, and is not written).
    virtual bool apply(std::string& message, const EditContext& context,
                       std::string& problem) const = 0;
};

using EditList = std::vector<std::shared_ptr<const MessageEdit>>;

// --set PATH=VALUE: VALUE is text, its ${...} slots filled from the context
// and the message (before the edit), escaped with the message's separators.
std::shared_ptr<const MessageEdit> makeSetEdit(std::string_view text, std::string& problem);
// --clear PATH: each value the path chooses that is present made empty; an
// absent one stays absent.
std::shared_ptr<const MessageEdit> makeClearEdit(std::string_view text, std::string& problem);
// --delete SEGMENT: the segments whose names match the glob (* and ?),
// MSH never.
std::shared_ptr<const MessageEdit> makeDeleteEdit(std::string_view text, std::string& problem);
// --map PATH=FILE.csv: each present value the path chooses that the table's
// first column holds becomes the second column's text of that row; one it
// does not hold stays, or, when strict, fails the message. table: the
// file's text, named by file in problems.
std::shared_ptr<const MessageEdit> makeMapEdit(std::string_view path, std::string_view table,
                                               const std::string& file, bool strict,
                                               std::string& problem);

// Whether name matches the glob: * any run, ? any one character.
bool globMatches(std::string_view glob, std::string_view name);
