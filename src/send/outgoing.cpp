#include "outgoing.h"

#include "header.h"
#include "mllp.h"

#include <algorithm>

namespace {

// The longest control ID (MSH-10) that HL7 v2.5 allows.
constexpr std::size_t ControlIdLength = 20;

Outgoing::Place placeOf(std::string_view field, const std::string& payload)
{
    return {std::size_t(field.data() - payload.data()), field.size()};
}

} // namespace

Outgoing prepareOutgoing(std::string message, bool stampable)
{
    Outgoing out;
    std::string problem;
    auto header = Header::read(message, problem);
    if (!header) {
        out.payload = std::move(message);
        return out;
    }
    out.controlId = header->field(10);
    if (const std::string_view acceptAck = header->field(15); acceptAck == "NE")
        out.answer = Outgoing::Answer::Never;
    else if (acceptAck == "ER")
        out.answer = Outgoing::Answer::OnError;
    if (!stampable) {
        out.payload = std::move(message);
        return out;
    }
    // A header that stops before MSH-10 gets its empty fields, once.
    if (header->field(10).data() == nullptr)
        message = header->withField(10, out.controlId);
    out.payload = std::move(message);
    // The places are taken from the header over the payload's own bytes.
    header = Header::read(out.payload, problem);
    if (!header)
        return out; // cannot be: the same header, fields added
    const Separators& marks = header->separators();
    for (const char mark : {'-', '.', '_'})
        if (marks.encoding.find(mark) == std::string::npos && mark != marks.field) {
            out.idMark = mark;
            break;
        }
    out.time = placeOf(header->field(7), out.payload);
    out.control = placeOf(header->field(10), out.payload);
    out.stampable = true;
    return out;
}

std::string uniqueControlId(const Outgoing& message, std::int64_t number)
{
    char digits[16];
    std::size_t size = 0;
    for (auto n = std::uint64_t(number); n > 0; n /= 36)
        digits[size++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
    std::string id;
    const std::string_view original = message.controlId;
    if (!original.empty()) {
        const std::size_t suffix = size + (message.idMark ? 1 : 0);
        id = original.substr(0, ControlIdLength - std::min(ControlIdLength, suffix));
        if (message.idMark)
            id += message.idMark;
    }
    while (size > 0)
        id += digits[--size];
    return id;
}

void composeOutgoing(const Outgoing& message, bool raw, std::string_view time,
                     std::string_view controlId, std::string& wire)
{
    wire.clear();
    if (!raw)
        wire += MllpFrameStart;
    const std::string_view payload = message.payload;
    if (message.stampable && !time.empty()) {
        // MSH-7 stands before MSH-10.
        wire.append(payload.substr(0, message.time.at));
        wire.append(time);
        const std::size_t afterTime = message.time.at + message.time.size;
        wire.append(payload.substr(afterTime, message.control.at - afterTime));
        wire.append(controlId);
        wire.append(payload.substr(message.control.at + message.control.size));
    } else {
        wire.append(payload);
    }
    if (!raw)
        wire += MllpFrameEnd;
}
