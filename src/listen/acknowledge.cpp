#include "acknowledge.h"

#include "header.h"

#include <array>
#include <tuple>
#include <utility>

namespace {

// Text put in a field, with the message's separators escaped as HL7 escapes
// them and line breaks (which would end the segment) as spaces.
void appendEscaped(std::string& out, std::string_view text, const Separators& marks)
{
    for (const char c : text) {
        const char* code = c == marks.field          ? "F"
                           : c == marks.component    ? "S"
                           : c == marks.subcomponent ? "T"
                           : c == marks.repetition   ? "R"
                           : c == marks.escape       ? "E"
                                                     : nullptr;
        if (code) {
            out += marks.escape;
            out += code;
            out += marks.escape;
        } else {
            out += c == '\r' || c == '\n' ? ' ' : c;
        }
    }
}

std::string escaped(std::string_view text, const Separators& marks)
{
    std::string out;
    appendEscaped(out, text, marks);
    return out;
}

// What the code becomes in enhanced mode, and whether MSH-15 lets it go.
std::pair<std::string, bool> commitCode(AckCode code, std::string_view acceptAck)
{
    const bool success = code == AckCode::Accept;
    const std::string name = success ? "CA" : code == AckCode::Error ? "CE" : "CR";
    if (acceptAck == "NE")
        return {name, false};
    if (acceptAck == "ER")
        return {name, !success};
    if (acceptAck == "SU")
        return {name, success};
    return {name, true}; // AL, and values no table lists
}

std::string errSegment(const AckError& error, const Separators& marks)
{
    const char f = marks.field;
    const char c = marks.component;
    std::string text = "ERR";
    text += f;
    text += f;
    text += f;
    text +=
        std::to_string(error.code) + c + escaped(errorCodeText(error.code), marks) + c + "HL70357";
    text += f;
    text += 'E';
    text += std::string(4, f);
    text += escaped(error.text, marks);
    return text + '\r';
}

// The answer to a message whose header cannot be read: the default
// separators, nothing to swap or copy.
AckReply rejectUnreadable(std::string_view message, const std::string& problem,
                          const AckRequest& request)
{
    const Separators marks;
    AckReply ack;
    ack.readable = false;
    ack.code = "AR";
    ack.text = "MSH|^~\\&|||||" + request.time + "||ACK|" + escaped(request.controlId, marks)
               + "|P|2.5\rMSA|AR|\r"
               + errSegment({message.starts_with("MSH") ? 101 : 100, problem}, marks);
    return ack;
}

} // namespace

std::string_view errorCodeText(int code)
{
    static constexpr std::array<std::pair<int, std::string_view>, 13> table = {{
        {0, "Message accepted"},
        {100, "Segment sequence error"},
        {101, "Required field missing"},
        {102, "Data type error"},
        {103, "Table value not found"},
        {200, "Unsupported message type"},
        {201, "Unsupported event code"},
        {202, "Unsupported processing id"},
        {203, "Unsupported version id"},
        {204, "Unknown key identifier"},
        {205, "Duplicate key identifier"},
        {206, "Application record locked"},
        {207, "Application internal error"},
    }};
    for (const auto& [number, text] : table)
        if (number == code)
            return text;
    return {};
}

AckReply acknowledge(std::string_view message, const AckRequest& request)
{
    std::string problem;
    const std::optional<Header> header = Header::read(message, problem);
    if (!header)
        return rejectUnreadable(message, problem, request);
    const Separators& marks = header->separators();
    AckReply ack;
    ack.readable = true;
    ack.messageType = header->field(9);
    ack.messageControlId = header->field(10);

    const std::string_view acceptAck = header->field(15);
    if (acceptAck.empty()) {
        ack.code = request.code == AckCode::Accept  ? "AA"
                   : request.code == AckCode::Error ? "AE"
                                                    : "AR";
    } else {
        std::tie(ack.code, ack.send) = commitCode(request.code, acceptAck);
    }

    // MSH-3/4 and MSH-5/6 swapped, the answer's own time, type and
    // control ID, MSH-11 and MSH-12 copied; then MSA.
    const char f = marks.field;
    std::string& text = ack.text;
    text.reserve(256);
    text += "MSH";
    text += f;
    text += marks.encoding;
    for (const int n : {5, 6, 3, 4}) {
        text += f;
        text += header->field(n);
    }
    text += f;
    text += request.time;
    text += f;
    text += f;
    text += "ACK";
    if (const std::string_view trigger = header->component(9, 2); !trigger.empty()) {
        text += marks.component;
        text += trigger;
        text += marks.component;
        text += "ACK";
    }
    text += f;
    appendEscaped(text, request.controlId, marks);
    for (const int n : {11, 12}) {
        text += f;
        text += header->field(n);
    }
    text += "\rMSA";
    text += f;
    text += ack.code;
    text += f;
    text += header->field(10);
    text += '\r';
    if (request.code != AckCode::Accept)
        ack.text += errSegment(request.error, marks);
    return ack;
}
