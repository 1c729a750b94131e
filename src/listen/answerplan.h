#pragma once

// Which answer a message gets, decided in one place for the listener and
// for --check-rules: a fault on purpose (--fault) first; then, with
// --validate, the check of the message; then the first rule that decides
// (valid and invalid among its conditions); else, for an invalid message,
// AE or AR with its findings; else the usual answer (--ack); and the
// answer's bytes as the plan makes them, with MSH-15's say on whether they
// go. The check is made by the run's one MessageCheck. No I/O and
// no clock: the caller gives the message's number, the time and control ID
// of the acknowledgement, the rules' counts of uses and the random numbers
// of the delays.

#include "acknowledgement.h"
#include "message.h"
#include "messagecharset.h"
#include "options.h"
#include "rules.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The control ID (MSH-10) of the listener's nth acknowledgement of a run:
// "OL7".
std::string listenerControlId(std::int64_t n);

struct AnswerPlan {
    // The fault on purpose the answer plays, by --fault or by a rule; none
    // for an answer that goes as it is.
    const Fault* fault = nullptr;
    // The rule that decided, if any, and the delay rules that applied on
    // the way, in order.
    const Rule* rule = nullptr;
    std::vector<const Rule*> delays;
    // The delay rules' delays added up; -1: --delay's.
    int delayMs = -1;
    // What the acknowledgement says: its code and texts, its control ID and
    // time.
    AckRequest request;
    // What --validate found of the message (Any: it was not checked, being
    // no HL7 message or a fault's), and its errors and warnings counted.
    Validity validity = Validity::Any;
    std::size_t errors = 0;
    std::size_t warnings = 0;

    bool replies() const { return rule && rule->kind == Rule::Reply; }
};

// What the check found, as the lines about the message say it: "invalid: 2
// errors, 1 warning", "valid: 1 warning"; empty when it found nothing, or
// did not check.
std::string validityNote(const AnswerPlan& plan);

// What the rules' decisions need kept between messages.
struct RuleState {
    std::vector<std::int64_t> uses; // how many messages each rule has decided
    std::mt19937 random{std::random_device{}()};
    Charsets charsets; // the sets messages are read in, for the conditions and the answers
    std::vector<Finding> found; // the findings of the message checked last, their room kept
};

// The plan for the message with this number: message is its reading, none
// when it is no HL7 message (no rule can decide then). request gives the
// control ID and time of the acknowledgement.
AnswerPlan planAnswer(const MessageView* message, std::int64_t number, const ListenOptions& options,
                      RuleState& rules, AckRequest request);

struct MadeAnswer {
    AckReply ack;
    // A reply the rule names: its size and MSH-9 as filled, and why it went
    // as AR instead when it filled past the largest message.
    std::size_t filled = 0;
    std::string filledType;
    std::string tooLarge;
};

// The answer the plan makes: the acknowledgement; or the reply the rule
// names, filled for the message (AR instead when it fills past maxBytes);
// or, for bytes that are no message (unreadable says why), AR in the
// standard separators. Either is written in the message's character set
// (see acknowledge and fillReply), through the converters of charsets.
MadeAnswer makeAnswer(const AnswerPlan& plan, const MessageView* message, std::string_view bytes,
                      const std::string& unreadable, std::int64_t number, std::size_t maxBytes,
                      Charsets& charsets);
