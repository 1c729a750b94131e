#pragma once

// De-identification of HL7 v2 messages by a rules file: each value a rule's
// path chooses is removed, set, replaced by a surrogate, hashed, or has its
// date shifted, and every other byte of the message stays as it was.
// Standard library only: the keyed hash comes in through KeyedHash (its
// OpenSSL form is in src/streams).
//
// A rules file is lines (linereader.h: '#' comments, blank lines skipped):
//
//   include builtin               the built-in rules, here, in their order
//   PATH ACTION [ARG] [when CONDITION, ...]
//   SEGMENTS remove | keep        every segment of the names (a glob: Z*, NTE)
//
// PATH is a field path of path.h, [*] and bracket conditions allowed: the
// rule applies to every segment and repetition it chooses (NK1[*]-2,
// PID-3[*].1, OBX[2=ED]-5). "when" and the conditions after it
// (condition.h, the rules' and inspect's) limit the rule to the messages
// where they all hold. The actions:
//
//   remove             the value emptied
//   fixed TEXT         the value set to TEXT (bare or in double quotes)
//   surrogate KIND     a made-up value of the same shape; KIND is name,
//                      given-name, family-name, street, city, phone, email,
//                      id or ssn
//   hash               a keyed hash written as an ID of the value's length:
//                      digits for digits alone, else capitals and digits
//   shift-date         a date or timestamp (DT, DTM, TS's first component)
//                      moved by the patient's offset, its precision and time
//                      zone kept
//   year-only          a date cut to its year
//   zip3               a US ZIP cut to its first three digits, or 000 for
//                      the three-digit areas Safe Harbor lists; a value
//                      that begins with no three digits is removed
//   age90              a number over 89 becomes 90
//   keep               the value left as it is
//
// A rule reaches the values its path chooses that are present: an absent
// value, an empty one and the HL7 null ("") stay as they are (fixed sets no
// absent field). remove, fixed and keep take the whole value; the other
// actions read a value with components by its first component (its first
// subcomponent), a name by its family, given and middle names (components
// 1 to 3), the rest of it kept. The first rule, in the file's order, to
// reach a byte decides it: a value that an earlier rule reached (keep
// included) is passed over by a later one. A shift-date or year-only of a
// value that reads as no date leaves it.
//
// A line whose PATH and "when" conditions are written as an earlier line's
// (the same path, the same conditions' text) takes that line's place: a
// file that includes the built-in rules changes one of them so. Of the
// segment lines whose conditions hold, the last whose glob names a segment
// decides. A segment
// that no segment line names stays.
//
// Problems name FILE:LINE:COLUMN (column from 1): "site.rules:3:10:
// expected an action: remove, fixed, ...".
//
// Consistency: a surrogate and a hash are made from HMAC-SHA256 of the
// original value (its escapes undone) under the run's key, so the same value
// gets the same surrogate in every message, file and run with that key.
// The date offset is made so from the patient's identifier (PID-3's first
// repetition's first component), a whole number of days from -max to max,
// never 0; a message without one is shifted by the offset of the empty
// identifier. A surrogate is picked again (a new HMAC input) while it
// would hold one of the message's originals of 4 characters or more, so
// that a made-up value gives none away; in the rare message where that
// happens the value differs from the one it gets elsewhere.
//
// Free text: each original value of 4 characters or more that a rule
// removed or replaced in a message is also looked for in that message's free
// text (OBX-5 where OBX-2 is TX, FT or ST, and CWE's text, OBX-5.2; NTE-3;
// the lines within them, parted by \.br\), ASCII case ignored, and replaced
// there by its surrogate, or by *** where it was removed.
// The values of a segment that a segment line removes are gone with it and
// are not looked for.
//
// Check digits: where a rule's path names the first component of a CX (its
// ID, PID-3[*].1) and makes a surrogate id or a hash of it, and that
// repetition's CX-3 names the scheme M10, M11 or ISO (ISO 7064 mod 11,2)
// with a check digit in CX-2, the check digit is recomputed for the new ID.
// These schemes read digits, and id and hash keep an ID of digits alone
// digits alone; an ID with letters keeps its CX-2, as do other schemes.

#include "condition.h"
#include "message.h"
#include "path.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A keyed hash: HMAC-SHA256 under the run's key. The key never leaves it.
class KeyedHash {
public:
    virtual ~KeyedHash() = default;
    virtual void mac(std::string_view data, unsigned char out[32]) const = 0;
};

enum class DeidAction { Remove, Fixed, Surrogate, Hash, ShiftDate, YearOnly, Zip3, Age90, Keep };
enum class SurrogateKind { Name, GivenName, FamilyName, Street, City, Phone, Email, Id, Ssn };

struct DeidRule {
    // A field rule's path; a segment rule has segmentGlob instead.
    FieldPath path;
    std::string segmentGlob;
    std::vector<Condition> conditions; // after "when"
    DeidAction action = DeidAction::Keep;
    SurrogateKind kind = SurrogateKind::Id; // Surrogate
    std::string text;                       // Fixed
    std::string pathText;                   // the path as written, the report's key
    std::string key;                        // path and conditions as written
    std::string where;                      // "site.rules:3"
};

class DeidRules {
public:
    // The rules of a file's text, added after those there are; file names
    // it in problems, builtin is what "include builtin" reads (its problems
    // name "builtin"). False, and problem says FILE:LINE:COLUMN and why,
    // when a line is bad.
    bool addFile(std::string_view text, const std::string& file, std::string_view builtin,
                 std::string& problem);
    const std::vector<DeidRule>& list() const { return rules; }

private:
    bool addLine(std::string_view line, const std::string& where, std::string_view builtin,
                 int depth, std::string& problem);
    bool addText(std::string_view text, const std::string& file, std::string_view builtin,
                 int depth, std::string& problem);
    std::vector<DeidRule> rules;
};

// What was done at one rule's path over the messages of a run.
struct DeidCounts {
    std::uint64_t removed = 0;
    std::uint64_t replaced = 0; // fixed, surrogate, hash, year-only, zip3, age90
    std::uint64_t shifted = 0;
};

class Deidentifier {
public:
    // The rules and the hash must outlive it; dateShiftMax in days (>= 0).
    Deidentifier(const DeidRules& rules, const KeyedHash& hash, int dateShiftMax = 365);

    // The message de-identified in place. False, and problem says why, when
    // it cannot be read (it is then left as it was).
    bool apply(std::string& message, std::string& problem);

    // The originals of 4 characters or more removed or replaced in the last
    // message applied, and whether none of them stands anywhere in text
    // (that message's output, read again), as they are or escaped by marks:
    // the check of --verify, ASCII case ignored. pathFound gets the path of
    // the first that stands there (never the value: it is not to be shown).
    bool clean(std::string_view text, const Separators& marks,
               std::string* pathFound = nullptr) const;

    // The counts per path as the rules write it, and the free-text
    // replacements.
    const std::map<std::string, DeidCounts>& counts() const { return perPath; }
    std::uint64_t freeTextReplacements() const { return freeText; }
    // The counts as one JSON object: {"paths":{"PID-5":{"removed":0,...}},
    // "freeText":N,"messages":N}. No original value.
    std::string reportJson() const;

    // The surrogate of each kind, the hash and the date's shift, as apply
    // makes them (exposed for the tests).
    std::string surrogate(SurrogateKind kind, std::string_view original);
    std::string hashed(std::string_view original);
    // A date or timestamp moved by days; empty when it reads as none.
    static std::string shiftDate(std::string_view value, int days);
    int dateOffset(std::string_view patientId);

private:
    struct Original {
        std::string value;
        std::string replacement; // "***" for a removed one
        std::string path;
    };
    struct Target;
    // n bytes of the keyed hash of value in domain, for the attempt-th try.
    std::string bytesOf(std::string_view domain, std::string_view value, std::size_t n,
                        int attempt = 0);
    void digest(std::string_view domain, std::string_view value, unsigned char out[32]);
    std::string makeSurrogate(SurrogateKind kind, std::string_view original, int attempt);
    std::string makeHash(std::string_view original, int attempt);
    // Whether a made-up value gives away no original of the message.
    bool clear(std::string_view made, std::string_view original) const;
    // What the rule makes of one leaf's text; changed false when it stays.
    std::string replacementFor(const DeidRule& rule, SurrogateKind kind, std::string_view original,
                               int offset, bool& changed);
    void removeSegments(const MessageView& view);
    void edits(const MessageView& view, const Target& target, int offset);
    bool accept(std::size_t at, std::size_t size, std::string raw);
    void recomputeCheckDigit(const MessageView& view, const Target& target,
                             const std::string& newId);
    void freeTextPass(std::string& message);
    // The text with each original in it replaced; false when none was.
    bool replaceInText(std::string& text, const Separators& marks);

    const DeidRules& rules;
    const KeyedHash& hash;
    int dateShiftMax;
    std::unordered_map<std::string, std::string> macCache; // this message's
    std::vector<Original> originals;
    std::vector<std::string> avoid; // every original the rules chose in the message
    std::map<std::size_t, std::pair<std::size_t, std::string>> accepted; // at: end, raw
    std::vector<bool> holding; // by rule: whether its conditions hold for this message
    MessageView again;         // the message read again for its free text
    std::map<std::string, DeidCounts> perPath;
    std::uint64_t freeText = 0;
    std::uint64_t messages = 0;
};

// The built-in rules file's text (resources/deidentify.rules, built in).
std::string_view builtInDeidRules();

// The built-in names, streets and cities, one list each (resources).
const std::vector<std::string_view>& surrogateList(SurrogateKind kind);

// The check digit of digits by scheme ("M10", "M11", "ISO" for ISO 7064
// mod 11,2); -1 for a scheme not known or a character not a digit (M11 and
// ISO give 10 as 'X').
int checkDigit(std::string_view digits, std::string_view scheme);

// Whether a three-digit ZIP area is one Safe Harbor turns into 000.
bool smallZipArea(std::string_view zip3);
