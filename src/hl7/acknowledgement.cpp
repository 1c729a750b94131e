#include "acknowledgement.h"

#include "escapes.h"
#include "messagecharset.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace {

// MSA-1 by code, in original and in enhanced mode.
constexpr std::array<std::array<std::string_view, 2>, 3> CodeNames = {{
    {"AA", "CA"},
    {"AE", "CE"},
    {"AR", "CR"},
}};

// The bytes that end a frame: none may stand inside an answer.
bool isFrameByte(char c)
{
    return c == '\x0b' || c == '\x1c';
}

// A text of the listener's own in a field: one line, escaped.
void appendText(std::string& out, std::string_view text, const Separators& marks)
{
    appendEscaped(out, text, marks, LineBreaks::Spaces);
}

std::string textIn(std::string_view text, const Separators& marks)
{
    return escaped(text, marks, LineBreaks::Spaces);
}

// What the code becomes in enhanced mode, and whether MSH-15 lets it go.
std::pair<std::string, bool> commitCode(AckCode code, std::string_view acceptAck)
{
    const bool success = code == AckCode::Accept;
    const std::string name(ackCodeName(code, true));
    if (acceptAck == "NE")
        return {name, false};
    if (acceptAck == "ER")
        return {name, !success};
    if (acceptAck == "SU")
        return {name, success};
    return {name, true}; // AL, and values no table lists
}

// A code of table 0357 as a coded element: code, the table's text, the
// table's name, each after the last given separator (a component's for a
// CWE, a subcomponent's for the CE inside an ELD).
void appendErrorCode(std::string& text, int code, const Separators& marks, char separator)
{
    text += std::to_string(code);
    text += separator;
    appendText(text, errorCodeText(code), marks);
    text += separator;
    text += "HL70357";
}

std::string errSegment(const AckError& error, const Separators& marks)
{
    const char f = marks.field;
    std::string text = "ERR";
    text += f;
    text += f;
    text += f;
    appendErrorCode(text, error.code, marks, marks.component);
    text += f;
    text += 'E';
    text += std::string(4, f);
    appendText(text, error.text, marks);
    return text + '\r';
}

// ERR-2, an ERL: the segment and its occurrence, then the field,
// repetition, component and subcomponent as far down as the place goes; a
// level above the last one given that is 0 (the whole of it) is written 1,
// the first, as an ERL names one of each. Empty for a place that is the
// whole message.
void appendErrorLocation(std::string& text, const FindingPlace& place, const Separators& marks)
{
    if (place.segment.empty())
        return;
    appendText(text, place.segment, marks);
    const int levels[] = {place.occurrence, place.field, place.repetition, place.component,
                          place.subcomponent};
    int last = 0;
    for (int level = 0; level < 5; ++level)
        if (levels[level] > 0)
            last = level;
    for (int level = 0; level <= last; ++level) {
        text += marks.component;
        text += std::to_string(std::max(levels[level], 1));
    }
}

// One ERR segment for a finding, in the v2.5 layout.
void appendFindingSegment(std::string& text, const Finding& finding, const Separators& marks)
{
    const char f = marks.field;
    text += "ERR";
    text += f;
    text += f;
    appendErrorLocation(text, finding.place, marks);
    text += f;
    appendErrorCode(text, finding.code, marks, marks.component);
    text += f;
    text += finding.severity == Finding::Severity::Error ? 'E' : 'W';
    text += std::string(4, f);
    appendText(text, finding.text, marks);
    text += '\r';
}

// The one ERR of a version before 2.5: ERR-1 repeated, one ELD a finding
// (segment ^ occurrence ^ field ^ code & text & HL70357 & & the finding's
// text, in the CE's alternate text).
void appendOldFindingSegment(std::string& text, const std::vector<Finding>& findings,
                             const Separators& marks)
{
    const char c = marks.component;
    const char s = marks.subcomponent;
    text += "ERR";
    text += marks.field;
    for (std::size_t n = 0; n < findings.size(); ++n) {
        const Finding& finding = findings[n];
        if (n > 0)
            text += marks.repetition;
        if (!finding.place.segment.empty()) {
            appendText(text, finding.place.segment, marks);
            text += c + std::to_string(finding.place.occurrence);
        } else {
            text += c;
        }
        text += c;
        if (finding.place.field > 0)
            text += std::to_string(finding.place.field);
        text += c;
        appendErrorCode(text, finding.code, marks, s);
        text += s;
        text += s;
        appendText(text, finding.text, marks);
    }
    text += '\r';
}

// Whether the message's version (MSH-12) is one before 2.5, whose ERR
// segment is ERR-1 alone: 2.1 to 2.4.
bool beforeVersion25(const MessageView& message)
{
    const std::string_view version = message.headerComponent(12, 1);
    return version.size() >= 3 && version.starts_with("2.") && version[2] >= '0'
           && version[2] <= '4' && (version.size() == 3 || version[3] == '.');
}

// The ERR segments of an answer that is no acceptance: the findings', or
// the one of the request's error.
void appendErrors(std::string& text, const MessageView& message, const AckRequest& request)
{
    const Separators& marks = message.separators();
    if (request.findings.empty())
        text += errSegment(request.error, marks);
    else if (beforeVersion25(message))
        appendOldFindingSegment(text, request.findings, marks);
    else
        for (const Finding& finding : request.findings)
            appendFindingSegment(text, finding, marks);
}

// MSH-3/4 and MSH-5/6 swapped, the answer's own time, type and control ID,
// MSH-11 and MSH-12 copied.
void appendHeader(std::string& text, const MessageView& message, const AckRequest& request)
{
    const Separators& marks = message.separators();
    const char f = marks.field;
    text += "MSH";
    text += f;
    text += marks.encoding;
    for (const int n : {5, 6, 3, 4}) {
        text += f;
        appendFrameSafe(text, message.headerField(n), marks);
    }
    text += f;
    text += request.time;
    text += f;
    text += f;
    text += "ACK";
    if (const std::string_view trigger = message.headerComponent(9, 2); !trigger.empty()) {
        text += marks.component;
        appendFrameSafe(text, trigger, marks);
        text += marks.component;
        text += "ACK";
    }
    text += f;
    appendText(text, request.controlId, marks);
    for (const int n : {11, 12}) {
        text += f;
        appendFrameSafe(text, message.headerField(n), marks);
    }
    // The set the answer is written in, as the message's is (MSH-13 to
    // MSH-17 are the message's own business).
    if (const std::string_view charset = message.headerField(18); !charset.empty()) {
        text += std::string(6, f);
        appendFrameSafe(text, charset, marks);
    }
    text += '\r';
}

// The request with its texts in the message's character set, in converted;
// the request itself when they are ASCII (as most are), which every set
// that keeps ASCII reads alike.
const AckRequest& inMessageSet(const MessageView& message, const AckRequest& request,
                               Charsets* charsets, AckRequest& converted)
{
    if (allAscii(request.error.text) && allAscii(request.acceptText) && allAscii(request.controlId)
        && std::all_of(request.findings.begin(), request.findings.end(),
                       [](const Finding& finding) { return allAscii(finding.text); }))
        return request;
    Charsets own;
    std::string problem;
    bool checked = false;
    const Utf8Converter* set = (charsets ? *charsets : own).forMessage(message, problem, checked);
    bool lost = false;
    converted = request;
    converted.error.text = inCharset(request.error.text, set, lost);
    converted.acceptText = inCharset(request.acceptText, set, lost);
    converted.controlId = inCharset(request.controlId, set, lost);
    for (Finding& finding : converted.findings)
        finding.text = inCharset(finding.text, set, lost);
    return converted;
}

// The answer to a message whose header cannot be read: the default
// separators, nothing to swap or copy.
AckReply rejectUnreadable(int errorCode, const std::string& problem, const AckRequest& request)
{
    const Separators marks;
    AckReply ack;
    ack.readable = false;
    ack.problem = problem;
    ack.code = ackCodeName(AckCode::Reject);
    ack.text = "MSH|^~\\&|||||" + request.time + "||ACK|" + textIn(request.controlId, marks)
               + "|P|2.5\rMSA|AR|\r" + errSegment({errorCode, problem}, marks);
    return ack;
}

} // namespace

std::string_view ackCodeName(AckCode code, bool enhanced)
{
    return CodeNames[std::size_t(code)][enhanced ? 1 : 0];
}

std::optional<AckCode> ackCodeNamed(std::string_view name)
{
    for (std::size_t code = 0; code < CodeNames.size(); ++code)
        if (CodeNames[code][0] == name)
            return AckCode(code);
    return std::nullopt;
}

std::optional<Acknowledgement> readAcknowledgement(const MessageView& reply)
{
    for (const MessageView::Segment& segment : reply.segments()) {
        if (segment.name() != "MSA")
            continue;
        return Acknowledgement{reply.field(segment, 1).value_or(std::string_view()),
                               reply.field(segment, 2).value_or(std::string_view())};
    }
    return std::nullopt;
}

bool isAcceptance(std::string_view code)
{
    return code == ackCodeName(AckCode::Accept) || code == ackCodeName(AckCode::Accept, true);
}

std::string_view errorCodeText(int code)
{
    // The table as v2.3.1 began it, and 104, a later version's, for the
    // findings of a value too long.
    static constexpr std::array<std::pair<int, std::string_view>, 14> table = {{
        {0, "Message accepted"},
        {100, "Segment sequence error"},
        {101, "Required field missing"},
        {102, "Data type error"},
        {103, "Table value not found"},
        {104, "Value too long"},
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

AckReply acknowledge(std::string_view message, const AckRequest& request, Charsets* charsets)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    return view ? acknowledge(*view, request, charsets)
                : acknowledgeUnreadable(message, problem, request);
}

AckReply acknowledgeUnreadable(std::string_view bytes, const std::string& problem,
                               const AckRequest& request)
{
    return rejectUnreadable(bytes.starts_with("MSH") ? 101 : 100, problem, request);
}

AckReply acknowledge(const MessageView& message, const AckRequest& asked, Charsets* charsets)
{
    const Separators& marks = message.separators();
    // Separators that end a frame or a segment would break the answer's own
    // frame, or its segments: such a message is answered in the standard
    // separators.
    if (std::any_of(marks.encoding.begin(), marks.encoding.end(),
                    [](char c) { return isFrameByte(c) || c == '\r' || c == '\n'; })
        || isFrameByte(marks.field))
        return rejectUnreadable(102,
                                "the separators (MSH-1, MSH-2) hold a frame byte (0x0B, 0x1C) "
                                "or an end of segment",
                                asked);
    AckRequest converted;
    const AckRequest& request = inMessageSet(message, asked, charsets, converted);
    AckReply ack;
    ack.readable = true;
    ack.messageType = message.headerField(9);
    ack.messageControlId = message.headerField(10);

    const std::string_view acceptAck = message.headerField(15);
    if (acceptAck.empty()) {
        ack.code = ackCodeName(request.code);
    } else {
        std::tie(ack.code, ack.send) = commitCode(request.code, acceptAck);
    }

    std::string& text = ack.text;
    text.reserve(256);
    appendHeader(text, message, request);
    const char f = marks.field;
    text += "MSA";
    text += f;
    text += ack.code;
    text += f;
    appendFrameSafe(text, message.headerField(10), marks);
    if (request.code == AckCode::Accept && !request.acceptText.empty()) {
        text += f;
        appendText(text, request.acceptText, marks);
    }
    text += '\r';
    if (request.code != AckCode::Accept)
        appendErrors(ack.text, message, request);
    return ack;
}
