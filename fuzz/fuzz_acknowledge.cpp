// The acknowledgement obrantis-listen builds for whatever a sender sends:
// always whole segments that end in CR, never a frame byte inside its
// frame, always read back by the sender's own reader as the code it was
// built with and the control ID the message declared, whatever the
// message's separators and fields hold, and whatever the findings of a
// check of it (which quote its values) say.

#include "acknowledgement.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the answer asked for, and whether two
    // findings, their texts and a segment's name the message's bytes, say
    // why.
    const auto code = AckCode(data[0] % 3);
    const bool found = data[0] & 4;
    const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);
    AckRequest request{code, {207, std::string(message.substr(0, 40))}, "L-1", "20261215120000", {},
                       {}};
    if (found)
        request.findings = {
            {{std::string(message.substr(0, 3)), 1, 7, 0, 2, 0},
             Finding::Severity::Error,
             102,
             std::string(message.substr(0, 40)),
             {},
             0},
            {{},
             Finding::Severity::Warning,
             104,
             std::string(message.substr(std::min<std::size_t>(3, message.size()), 40)),
             {},
             0}};
    const AckReply ack = acknowledge(message, request);
    // Segments: each ends in CR, none holds another line break.
    check(!ack.text.empty() && ack.text.back() == '\r');
    check(ack.text.find('\n') == std::string::npos);
    // Nothing in the answer could end its frame early or start another.
    check(ack.text.find_first_of("\x0b\x1c") == std::string::npos);
    const std::size_t segments = std::size_t(std::count(ack.text.begin(), ack.text.end(), '\r'));
    // An ERR a finding, or one for both before v2.5.
    if (ack.code == "AA" || ack.code == "CA")
        check(segments == 2);
    else
        check(segments == 3 || (found && ack.readable && segments == 4));

    std::string problem;
    const auto header = MessageView::read(ack.text, problem);
    check(header.has_value());
    // Letters and digits as separators would split the answer's own words
    // (ACK, AA, the time): no sender could read it, nor this check.
    const std::string marks = header->separators().encoding + header->separators().field;
    if (std::any_of(marks.begin(), marks.end(),
                    [](char c) { return std::isalnum((unsigned char)c); }))
        return 0;
    check(header->headerField(9).starts_with("ACK"));
    const auto read = readAcknowledgement(*header);
    check(read.has_value() && read->code == ack.code);
    // MSA-2 is the message's MSH-10, unless that held a frame byte, which
    // goes back in hexadecimal.
    const std::string_view sent =
        ack.readable ? MessageView::read(message, problem)->headerField(10) : std::string_view();
    if (!ack.readable)
        check(read->controlId.empty() && ack.code == "AR");
    else if (sent.find_first_of("\x0b\x1c") == std::string_view::npos)
        check(read->controlId == sent);
    return 0;
}
