// The HL7 that the command-line programs read from outside: input files
// split into messages (a byte-order mark skipped, a capture of frames read
// frame by frame), and what a reply acknowledges. Each against a plain
// reference.

#include "acknowledgement.h"
#include "messagereader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The text a file stands for: without a byte-order mark, and a capture of
// MLLP frames (its first byte past blanks the start byte) with each frame
// byte a line break.
std::string referenceText(std::string_view file)
{
    std::string text(file.starts_with("\xEF\xBB\xBF") ? file.substr(3) : file);
    std::size_t first = 0;
    while (first < text.size() && (text[first] == '\r' || text[first] == '\n' || text[first] == ' '
                                   || text[first] == '\t'))
        ++first;
    if (first < text.size() && text[first] == '\x0b')
        for (char& c : text)
            if (c == '\x0b' || c == '\x1c')
                c = '\r';
    return text;
}

void checkMessages(std::string_view file)
{
    const SplitMessages split = splitMessages(file);
    const std::vector<std::string> segments = referenceSegments(referenceText(file));
    if (segments.empty() || segments.front().compare(0, 3, "MSH") != 0) {
        check(!split.problem.empty() && split.messages.empty());
        return;
    }
    check(split.problem.empty());
    // Every message from an MSH, every segment followed by CR, nothing lost.
    std::string joined, expected;
    for (const std::string& message : split.messages) {
        check(message.compare(0, 3, "MSH") == 0 && message.back() == '\r');
        joined += message;
    }
    std::size_t msh = 0;
    for (const std::string& segment : segments) {
        expected += segment + '\r';
        msh += segment.compare(0, 3, "MSH") == 0;
    }
    check(joined == expected);
    check(split.messages.size() == msh);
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
