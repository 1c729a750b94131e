// What obrantis-send reads from outside: input files split into messages,
// replies gathered into frames from reads of any size, and the
// acknowledgement code of a reply. Each against a plain reference.

#include "acknowledgement.h"
#include "framereader.h"
#include "messages.h"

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

void checkMessages(std::string_view file)
{
    const SplitMessages split = splitMessages(file);
    const std::vector<std::string> segments = referenceSegments(file);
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

// Frames from the bytes in one piece, by the rule: from a start byte to the
// first end pair after it.
void checkFrames(std::string_view bytes, std::size_t cut)
{
    FrameReader whole, pieces;
    std::string strayWhole, strayPieces;
    std::vector<std::string> framesWhole, framesPieces;
    whole.feed(bytes);
    while (const auto frame = whole.nextFrame(strayWhole))
        framesWhole.push_back(*frame);
    // The same bytes in reads of cut bytes (at least one).
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
        pieces.feed(bytes.substr(at, cut));
        while (const auto frame = pieces.nextFrame(strayPieces))
            framesPieces.push_back(*frame);
    }
    check(framesWhole == framesPieces);
    check(strayWhole == strayPieces);
    check(whole.pending() == pieces.pending());
    // Nothing made up, nothing lost: stray, frames and what is held account
    // for every byte.
    std::size_t accounted = strayWhole.size() + whole.pending().size();
    for (const std::string& frame : framesWhole) {
        check(frame.find("\x1c\r") == std::string::npos);
        accounted += frame.size() + 3;
    }
    check(accounted == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkMessages(bytes);
    checkFrames(bytes, size > 0 ? 1 + data[0] % 17 : 1);
    if (const auto code = acknowledgementCode(bytes))
        check(code->find('\r') == std::string::npos && code->find('\n') == std::string::npos);
    return 0;
}
