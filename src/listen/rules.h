#pragma once

// obrantis-listen's rules: what to answer, chosen by what a message says.
// Standard library only.
//
// A rule is its conditions, white space, then its action, and maybe
// "times N":
//
//   MSH-9=QBP^Q22                reply rsp-k22.hl7
//   PID-3.1=UNKNOWN              AE patient not known here
//   MSH-10~^RETRY                AE times 2
//   MSH-4=OLDLAB,PID-8=F         AR
//   MSH-9.1=ADT                  delay 500
//   *                            AA
//
// Conditions are separated by commas: PATH=VALUE, PATH!=VALUE, PATH~REGEX,
// valid or invalid (as --validate found the message), or * (a value with a
// space, comma or quote in double quotes, \" inside).
// A '#' after white space, outside double quotes, begins a comment to the
// end of the line.
// Actions: AA, AE or AR with an optional text; reply FILE (a template);
// fault silence|close|reset|split; delay MS or MIN-MAX, after which the
// next rule that matches decides. The first rule whose conditions all
// hold decides; "times N" lets a rule decide N messages, then it is passed
// over.

#include "acknowledgement.h"
#include "condition.h"
#include "message.h"
#include "messagecharset.h"
#include "options.h"
#include "template.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// What --validate found of a message, and what a rule asks of it: Any, for
// a message, that it was not checked.
enum class Validity { Any, Valid, Invalid };

struct Rule {
    enum Kind { Acknowledge, Reply, FaultOnPurpose, Delay };
    std::vector<Condition> conditions; // none: * (always)
    Validity validity = Validity::Any; // the condition valid or invalid, if any
    Kind kind = Acknowledge;
    AckCode code = AckCode::Accept; // Acknowledge
    std::string text;               // Acknowledge: into ERR-8, or MSA-3 for AA
    std::shared_ptr<const MessageTemplate> reply; // Reply
    std::string replyFile;                        // as written
    Fault fault;                                  // FaultOnPurpose
    int delayMinMs = 0;                           // Delay
    int delayMaxMs = 0;
    std::int64_t times = 0; // 0: no limit
    std::string where;      // "lab.rules:3" or "--rule 2"
    std::string action;     // the action as written, for --check-rules
};

// Reads a reply file's bytes: false, and problem says why, when it cannot.
using ReadFile = std::function<bool(const std::string& path, std::string& bytes, std::string& problem)>;

// The names a reply template may use besides field paths.
const TemplateNames& replyNames();

class Rules {
public:
    // Rules from a rules file's text, one a line ('#' lines and blank
    // ones skipped), or one --rule (file empty, number its place among
    // them). Reply files are read with read, from folder when relative.
    // False, and problem says where (file and line, or --rule N), at
    // which column and why, when a rule is bad.
    bool addFile(std::string_view text, const std::string& file, const std::string& folder,
                 const ReadFile& read, std::string& problem);
    bool addRule(std::string_view text, int number, const ReadFile& read, std::string& problem);

    const std::vector<Rule>& list() const { return rules; }
    bool empty() const { return rules.empty(); }
    // A line for each condition whose segment no HL7 version defines (and
    // is no Z-segment), a misspelling most likely: where, the condition,
    // and why. Empty when there is none.
    const std::string& undefinedSegments() const { return undefined; }

private:
    bool add(std::string_view line, const std::string& where, const std::string& folder,
             const ReadFile& read, std::string& problem);
    std::vector<Rule> rules;
    std::string undefined;
};

// The values a reply template fills besides paths of the message answered.
struct ReplyValues {
    std::string now;     // as MSH-7 of the acknowledgements
    std::string control; // as their MSH-10
    std::int64_t seq = 0; // the message's number, in order of arrival
};

// The reply template filled for message, appended to out, in one
// character set. A template whose MSH-18 names a set answers in it: a value
// past ASCII goes into it from the message's set. One that names none
// answers in the message's set: the values go as their bytes, the
// template's own text past ASCII goes into the set from its own (UTF-8, or
// 8859/1 when its bytes are not UTF-8), and the reply gets the message's
// MSH-18 when its own is empty. A set the system does not convert leaves
// the bytes as they stand. charsets: the converters, asked only where a set
// is named or a text is past ASCII.
void fillReply(std::string& out, const MessageTemplate& reply, const MessageView& message,
               const ReplyValues& values, Charsets& charsets);

// What the rules decide for a message.
struct Decision {
    const Rule* rule = nullptr;         // none: the usual answer
    std::vector<const Rule*> delays;    // the delay rules that applied, in order
    int delayMs = -1;                   // their delays added up; -1: none applied
};

// Which rule decides; uses counts each rule's decisions so far (one per
// rule, counted up here), random the delays' picks. Conditions compare the
// message's text turned into UTF-8 by converter, when one is given; found
// is what --validate found of it (valid and invalid hold of nothing else).
Decision decide(const Rules& rules, const MessageView& message, std::vector<std::int64_t>& uses,
                std::mt19937& random, const Utf8Converter* converter = nullptr,
                Validity found = Validity::Any);
