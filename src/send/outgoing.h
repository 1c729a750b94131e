#pragma once

// A message as obrantis-send sends it: prepared once when it is read (its
// bytes unframed, the control ID its header declares, and where MSH-7 and
// MSH-10 stand), and put on the wire once a send, framed unless raw, with
// its own control ID and time of sending when each message gets its own.
// Standard library only.

#include "csv.h"
#include "message.h"
#include "template.h"
#include "timestamp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct Outgoing {
    // The message in its MLLP frame, made once: its bytes shared by the
    // copies of the set, so that view stays over them.
    std::shared_ptr<const std::string> inFrame = std::make_shared<const std::string>("\x0b\x1c\r");
    std::string_view framed() const { return *inFrame; }
    // The message, no frame.
    std::string_view payload() const { return framed().substr(1, inFrame->size() - 3); }
    // The message read, once: nothing when it is no HL7 message.
    std::optional<MessageView> view;
    std::string controlId; // MSH-10 as the message declares it; empty: none readable

    // Where a field's value stands in payload.
    struct Place {
        std::size_t at = 0;
        std::size_t size = 0;
    };
    // With a readable header, prepared for stamping: MSH-7 and MSH-10.
    bool stampable = false;
    Place time;
    Place control;
    // A mark between the original control ID and the number, that is none
    // of the message's separators.
    char idMark = 0;

    // What answer the message asks for (MSH-15, enhanced mode): always (as
    // in original mode), none (NE), or one only on an error (ER).
    enum class AnswerAsked { Always, Never, OnError };
    AnswerAsked answerAsked = AnswerAsked::Always;

    // With --template: the message as a template, and for each of its
    // placeholders the --data column it names (-1 for none).
    std::shared_ptr<const MessageTemplate> pattern;
    std::vector<int> dataColumns;
    // The --data values (UTF-8) written in the template's character set,
    // when that is another and a value is past ASCII; none: as read. And
    // where the first value the set cannot hold whole is, for a warning.
    std::shared_ptr<const CsvTable> dataInSet;
    std::string dataLost;
};

// The names a message template may use.
const TemplateNames& sendNames();

// The message as a template, its ${data:COLUMN} found in data, and their
// values written in the template's character set (its MSH-18's, or as its
// bytes show), a character it cannot hold as '?'. False, and problem says
// why (line, column, the name), when it cannot be.
bool prepareTemplate(Outgoing& message, const CsvTable* data, std::string& problem);

// What fills one connection's templates: its random numbers and clock.
class TemplateFiller {
public:
    // runMark: what makes ${control} unique to the run.
    explicit TemplateFiller(std::string runMark);

    // The message filled for message number seq (from 1), framed unless
    // raw, into wire.
    void fill(const Outgoing& message, std::int64_t seq, const CsvTable* data, bool raw,
              std::string& wire);

private:
    std::string runMark;
    std::mt19937_64 random;
    Hl7Clock clock;
};

// The message with its control ID; with stampable, its header made to have
// an MSH-10 (empty fields added as needed) and both places found.
Outgoing prepareOutgoing(std::string message, bool stampable);

// A number in base 36, digits and capital letters: "1H" for 53.
std::string base36(std::uint64_t n);

// A control ID of its own for the message with this number: the original,
// cut to leave room, the message's mark, and the number in base 36.
std::string uniqueControlId(const Outgoing& message, std::int64_t number);

// The bytes that go out into wire (its room kept from one message to the
// next): framed unless raw; with a time, MSH-7 and MSH-10 replaced by time
// and controlId.
void composeOutgoing(const Outgoing& message, bool raw, std::string_view time,
                     std::string_view controlId, std::string& wire);
