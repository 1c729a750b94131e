#include "messagereader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t BufferSize = 256 * 1024;

bool isEnvelope(std::string_view segment)
{
    const std::string_view name = segment.substr(0, 3);
    return name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS";
}

} // namespace

MessageReader::MessageReader(Source source, std::size_t largest)
    : source(std::move(source))
    , largest(largest)
{
}

// More bytes at the end of the buffer, what was read kept; false at the
// end of input or on an error.
bool MessageReader::fill()
{
    if (ended)
        return false;
    // The buffer is about to move: what the message holds of it is copied.
    flushRun();
    // What is left unread moves to the front (a few bytes looked ahead at
    // most: a line not finished is kept in partial).
    if (at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, end - at);
        end -= at;
        at = 0;
    }
    lfKnown = false; // to be found again in what the buffer holds now
    // The buffer grows from a small one while reads fill it, so that a
    // short file costs little.
    if (buffer.size() < end + chunk)
        buffer.resize(end + chunk);
    for (;;) {
        const std::ptrdiff_t got = source(buffer.data() + end, chunk);
        if (got > 0) {
            end += std::size_t(got);
            if (std::size_t(got) == chunk && chunk < BufferSize)
                chunk *= 2;
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        ended = true;
        if (got < 0) {
            failed = true;
            readError = errno;
        }
        return false;
    }
}

// Skips a byte-order mark and decides whether the file is a capture of
// frames: its first byte that is not white space is an MLLP start byte.
bool MessageReader::findStart()
{
    while (end - at < 3 && fill()) {
    }
    if (std::string_view(buffer.data() + at, end - at).starts_with("\xEF\xBB\xBF"))
        at += 3;
    for (std::size_t i = at;; ++i) {
        if (i == end) {
            const std::size_t offset = i - at;
            if (!fill())
                break;
            i = at + offset;
        }
        const char c = buffer[i];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            capture = c == '\x0b';
            break;
        }
    }
    started = true;
    return true;
}

// Where the line at from ends in the buffer: its line break, or stop when
// it goes on past what the buffer holds.
const char* MessageReader::lineEnd(const char* from, const char* stop)
{
    if (capture)
        return std::find_if(from, stop, [](char c) {
            return c == '\r' || c == '\n' || c == '\x0b' || c == '\x1c';
        });
    // The next LF is found once and kept until passed: a file of CR alone
    // is searched for LF once a buffer, not once a line.
    if (!lfKnown || lfAt < at) {
        lfKnown = true;
        const void* lf = std::memchr(from, '\n', std::size_t(stop - from));
        lfAt = lf ? std::size_t(static_cast<const char*>(lf) - buffer.data()) : end;
    }
    const char* lf = buffer.data() + lfAt;
    const void* cr = std::memchr(from, '\r', std::size_t(lf - from));
    return cr ? static_cast<const char*>(cr) : lf;
}

// A piece of a line kept in partial, as much as a message may hold.
void MessageReader::keepPiece(const char* from, std::size_t length, bool& tooLong)
{
    const std::size_t room = largest - std::min(largest, partial.size());
    partial.append(from, std::min(length, room));
    tooLong = tooLong || length > room;
}

bool MessageReader::nextLine(std::string_view& text, bool& tooLong)
{
    partial.clear();
    tooLong = false;
    inBufferWithCr = false;
    bool begun = false;
    for (;;) {
        if (at == end && !fill()) {
            // The last line, with no line break after it.
            if (!begun)
                return false;
            text = partial;
            return true;
        }
        if (skipLf) {
            skipLf = false;
            if (buffer[at] == '\n') {
                ++at;
                continue;
            }
        }
        begun = true;
        const char* from = buffer.data() + at;
        const char* stop = buffer.data() + end;
        const char* found = lineEnd(from, stop);
        const std::size_t length = std::size_t(found - from);
        if (found == stop) {
            // The line goes on in the next buffer: keep what fits.
            keepPiece(from, length, tooLong);
            at = end;
            continue;
        }
        at += length + 1;
        skipLf = *found != '\n';
        if (partial.empty() && !tooLong) {
            text = std::string_view(from, length);
            // Ending in a lone CR in the buffer: it may join the run before.
            inBufferWithCr = *found == '\r';
        } else {
            keepPiece(from, length, tooLong);
            text = partial;
        }
        return true;
    }
}

void MessageReader::flushRun()
{
    if (runBegin != runEnd)
        current.append(runBegin, std::size_t(runEnd - runBegin));
    runBegin = runEnd = nullptr;
}

// A segment goes into the message followed by CR. Segments that follow
// each other in the buffer, each ending in a lone CR, are copied in one
// piece when the run ends.
void MessageReader::addSegment(std::string_view text)
{
    if (inBufferWithCr && runEnd != nullptr && text.data() == runEnd) {
        runEnd += text.size() + 1;
        return;
    }
    flushRun();
    if (inBufferWithCr) {
        runBegin = text.data();
        runEnd = runBegin + text.size() + 1;
        return;
    }
    current.append(text);
    current += '\r';
}

void MessageReader::dropMessage()
{
    current.clear();
    runBegin = runEnd = nullptr;
}

MessageReader::Step MessageReader::tooLarge(std::string& problem)
{
    given = begun;
    problem = "message " + std::to_string(given) + ": more than " + std::to_string(largest)
              + " bytes; skipped";
    return Step::Skipped;
}

// An MSH line: the message read so far ends here, and this one begins (or
// is skipped, too large). The step to give now, or nothing to read on.
std::optional<MessageReader::Step> MessageReader::beginMessage(std::string_view text, bool tooLong,
                                                               std::string& message,
                                                               std::string& problem)
{
    flushRun();
    const bool had = !current.empty();
    if (had) {
        message.swap(current);
        given = begun;
    }
    dropMessage();
    ++begun;
    skipping = tooLong || text.size() + 1 > largest;
    if (!skipping)
        addSegment(text);
    else if (had)
        tooLargePending = true;
    else
        return tooLarge(problem);
    return had ? std::optional(Step::Message) : std::nullopt;
}

MessageReader::Step MessageReader::next(std::string& message, std::string& problem)
{
    if (tooLargePending) {
        tooLargePending = false;
        return tooLarge(problem);
    }
    if (failed)
        return Step::End;
    if (!started)
        findStart();
    std::string_view text;
    bool tooLong = false;
    while (nextLine(text, tooLong)) {
        ++line;
        if (text.empty() || isEnvelope(text))
            continue;
        if (text.starts_with("MSH")) {
            if (const std::optional<Step> step = beginMessage(text, tooLong, message, problem))
                return *step;
            continue;
        }
        if (begun == 0) {
            failed = true;
            problem = "line " + std::to_string(line) + ": a segment before the first MSH";
            return Step::Failed;
        }
        if (skipping)
            continue;
        if (tooLong || held() + text.size() + 1 > largest) {
            skipping = true;
            dropMessage();
            return tooLarge(problem);
        }
        addSegment(text);
    }
    flushRun();
    if (failed) {
        problem = std::strerror(readError);
        return Step::Failed;
    }
    if (!current.empty()) {
        message.swap(current);
        current.clear();
        given = begun;
        return Step::Message;
    }
    return Step::End;
}

SplitMessages splitMessages(std::string_view file)
{
    MessageReader reader([&file](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, file.size());
        std::copy_n(file.data(), n, buffer);
        file.remove_prefix(n);
        return std::ptrdiff_t(n);
    });
    SplitMessages result;
    std::string message;
    for (;;) {
        switch (reader.next(message, result.problem)) {
        case MessageReader::Step::Message:
            result.messages.push_back(std::move(message));
            message.clear();
            continue;
        case MessageReader::Step::Skipped:
            continue;
        case MessageReader::Step::Failed:
            return result;
        case MessageReader::Step::End:
            if (result.messages.empty())
                result.problem = "no message: no segment begins with MSH";
            return result;
        }
    }
}
