// The HL7 that the command-line programs read from outside: input files
// split into messages (a byte-order mark and the lines before the first MSH
// skipped, a capture of frames read frame by frame, what lies between frames
// and a frame cut off left out),
// and what a reply acknowledges. Each against a plain reference.

#include "acknowledgement.h"
#include "messagereader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The segments of a file: split at every CR, LF or CR LF, empty ones and
// envelopes dropped.
std::vector<std::string> referenceSegments(std::string_view file)
{
    std::vector<std::string> segments;
    std::string current;
    for (std::size_t i = 0; i <= file.size(); ++i) {
        if (i == file.size() || file[i] == '\r' || file[i] == '\n') {
            const std::string_view name = std::string_view(current).substr(0, 3);
            if (!current.empty() && name != "FHS" && name != "BHS" && name != "BTS"
                && name != "FTS")
                segments.push_back(current);
            current.clear();
            if (i < file.size() && file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
        } else {
            current += file[i];
        }
    }
    return segments;
}

// A part of a file read as messages: a frame of a capture, whole or cut
// off (the end of the input, or a start byte, before its end byte), or the
// whole text of a file that is no capture.
struct Part {
    std::string text;
    bool whole = true;
    bool framed = true; // false: the whole text of a file that is no capture
};

// The parts a file stands for, a byte-order mark left out. A capture of
// MLLP frames (its first byte past blanks the start byte) is its frames,
// what lies between them dropped.
std::vector<Part> referenceParts(std::string_view file)
{
    const std::string_view text = file.starts_with("\xEF\xBB\xBF") ? file.substr(3) : file;
    const std::size_t first = text.find_first_not_of("\r\n \t");
    if (first == std::string_view::npos || text[first] != '\x0b')
        return {{std::string(text), true, false}};
    std::vector<Part> parts;
    std::optional<std::string> frame; // the frame being read, if any
    for (const char c : text) {
        if (c == '\x0b') {
            if (frame)
                parts.push_back({*frame, false, true});
            frame.emplace();
        } else if (frame && c == '\x1c') {
            parts.push_back({*frame, true, true});
            frame.reset();
        } else if (frame) {
            *frame += c;
        }
    }
    if (frame)
        parts.push_back({*frame, false, true});
    return parts;
}

bool isMsh(const std::string& segment)
{
    return segment.compare(0, 3, "MSH") == 0;
}

// The segments the file's messages hold, part by part: a frame cut off
// loses the message it was cut in, and a file that is no capture the lines
// before its first MSH (leading says whether it had any). bad: a frame's
// first segment is no MSH, where reading fails (the segments are those
// before it).
std::vector<std::string> expectedSegments(std::string_view file, bool& bad, bool& leading)
{
    std::vector<std::string> segments;
    bad = leading = false;
    for (const Part& part : referenceParts(file)) {
        std::vector<std::string> own = referenceSegments(part.text);
        if (!part.framed) {
            const auto first = std::find_if(own.begin(), own.end(), isMsh);
            leading = first != own.begin();
            own.erase(own.begin(), first);
        }
        if (own.empty())
            continue;
        if (!isMsh(own.front())) {
            bad = true;
            break;
        }
        if (!part.whole)
            own.erase(std::find_if(own.rbegin(), own.rend(), isMsh).base() - 1, own.end());
        segments.insert(segments.end(), own.begin(), own.end());
    }
    return segments;
}

void checkMessages(std::string_view file)
{
    const SplitMessages split = splitMessages(file);
    bool bad = false;
    bool leading = false;
    const std::vector<std::string> segments = expectedSegments(file, bad, leading);
    // Every message from an MSH, every segment followed by CR, nothing lost.
    std::string joined, expected;
    for (const std::string& message : split.messages) {
        check(message.compare(0, 3, "MSH") == 0 && message.back() == '\r');
        joined += message;
    }
    std::size_t msh = 0;
    for (const std::string& segment : segments) {
        expected += segment + '\r';
        msh += isMsh(segment);
    }
    check(joined == expected);
    check(split.messages.size() == msh);
    check(split.problem.empty() == (!bad && msh > 0));
    // The lines before the first MSH are said once, first, when a message follows.
    const auto said =
        std::count_if(split.left.begin(), split.left.end(),
                      [](const SplitMessages::LeftOut& left) { return left.leading.count > 0; });
    check(said == (leading && msh > 0 ? 1 : 0));
    check(said == 0 || split.left.front().leading.count > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkMessages(bytes);
    std::string problem;
    const std::optional<MessageView> reply = MessageView::read(bytes, problem);
    if (const auto ack = reply ? readAcknowledgement(*reply) : std::nullopt)
        for (const std::string_view field : {ack->code, ack->controlId})
            check(field.find_first_of("\r\n") == std::string_view::npos
                  && bytes.find(field) != std::string_view::npos);
    return 0;
}
