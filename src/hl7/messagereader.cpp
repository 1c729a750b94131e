#include "messagereader.h"

#include "segments.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t BufferSize = 256 * 1024;

// Looked at for every line: its first byte rules out nearly every segment.
bool isEnvelope(std::string_view segment)
{
    if (segment.size() < 3 || (segment[0] != 'F' && segment[0] != 'B'))
        return false;
    return (segment[1] == 'H' && segment[2] == 'S') || (segment[1] == 'T' && segment[2] == 'S');
}

// The first CR in [from, stop), or stop. Sixteen bytes at a time where the
// processor compares them at once (SSE2, on every x86-64): a segment is a
// few dozen bytes, fewer than a call to memchr pays for.
const char* findCr(const char* from, const char* stop)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    for (; stop - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)); found != 0)
            return from + std::countr_zero(unsigned(found));
    }
#endif
    const void* found = std::memchr(from, '\r', std::size_t(stop - from));
    return found ? static_cast<const char*>(found) : stop;
}

} // namespace

MessageReader::MessageReader(Source source, std::size_t largest, Strays strays)
    : source(std::move(source))
    , largest(largest)
    , straysAre(strays)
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
            empty = false;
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
    return findCr(from, buffer.data() + lfAt);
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
    // A line of many buffers has been copied into the message: its room
    // goes, so that a message holds no more than twice its size at once.
    if (partial.capacity() > 4 * BufferSize)
        std::string().swap(partial);
    partial.clear();
    tooLong = false;
    inBufferWithCr = false;
    bool begun = false;
    for (;;) {
        if (at == end && !fill()) {
            // The last line, with no line break after it.
            if (!begun)
                return false;
            lineBreak = -1;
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
        lineBreak = static_cast<unsigned char>(*found);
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

// The lines that follow the run in the buffer, each a segment ended by a
// lone CR (a file as HL7 writes it), added to it at once: what takeLine
// would do with them, without the steps of a line taken alone. Stops at
// the first line that asks for more: an MSH, an envelope, one that is no
// segment or is short or empty, one ended by LF or by the buffer's end, or
// the largest message.
void MessageReader::passRun()
{
    if (capture || !open || skipping || runEnd == nullptr || runEnd != buffer.data() + at)
        return;
    const char* stop = buffer.data() + end;
    while (at < end) {
        const char* from = buffer.data() + at;
        if (skipLf && *from == '\n')
            return;
        skipLf = false;
        if (stop - from < 4 || !isSegment(std::string_view(from, 4), fieldSeparator)
            || std::string_view(from, 3) == "MSH" || isEnvelope(std::string_view(from, 3)))
            return;
        const char* cr = lineEnd(from, stop);
        const std::size_t size = std::size_t(cr - from);
        if (cr == stop || *cr != '\r' || held() + size + 1 > largest)
            return;
        ends.push_back(held() + size);
        runEnd = cr + 1;
        at = std::size_t(runEnd - buffer.data());
        skipLf = true;
        lineBreak = '\r';
        inBufferWithCr = true;
        ++line;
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
    ends.push_back(held() + text.size());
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
    // Room for the CR too: a segment of many megabytes is copied once.
    current.reserve(current.size() + text.size() + 1);
    current.append(text);
    current += '\r';
}

void MessageReader::dropMessage()
{
    current.clear();
    ends.clear();
    runBegin = runEnd = nullptr;
    strayRun = {};
}

// The message read so far given, with what was said of its lines: where it
// lies in the buffer when it is one run there, else its copy.
void MessageReader::give(std::string_view& message)
{
    if (current.empty() && runBegin != runEnd && !wanted) {
        message = std::string_view(runBegin, std::size_t(runEnd - runBegin));
    } else {
        flushRun();
        std::string& into = wanted ? *wanted : copyGiven;
        into.swap(current);
        message = into;
    }
    endsGiven.swap(ends);
    given = begun;
    strayGiven = std::exchange(strayRun, {});
    dropMessage();
}

// A line left out or said: counted, the first one's start kept to show it.
void MessageReader::noteLine(std::string_view text, std::string& head, std::size_t& count)
{
    if (count++ == 0)
        head = text.substr(0, OutsideHead);
}

MessageReader::Step MessageReader::tooLarge(std::string& problem)
{
    given = begun;
    problem = "message " + std::to_string(given) + ": more than " + std::to_string(largest)
              + " bytes; skipped";
    return Step::Skipped;
}

// An MSH line: the message read so far ends here, and this one begins (or
// is skipped, too large). The lines before a file's first MSH are said
// before it. The step to give now, or nothing to read on.
std::optional<MessageReader::Step> MessageReader::beginMessage(std::string_view text, bool tooLong,
                                                               std::string_view& message,
                                                               std::string& problem)
{
    const bool had = held() > 0;
    if (had)
        give(message);
    else
        dropMessage();
    ++begun;
    open = true;
    fieldSeparator = text.size() > 3 ? text[3] : '|';
    skipping = tooLong || text.size() + 1 > largest;
    const bool leadingToSay = begun == 1 && leadingLines.count > 0;
    if (!skipping)
        addSegment(text);
    else if (had || leadingToSay)
        tooLargePending = true;
    else
        return tooLarge(problem);
    if (had)
        return Step::Message;
    return leadingToSay ? std::optional(Step::Leading) : std::nullopt;
}

// One line: a segment added, a message begun, or one left out. The step
// to give now, or nothing to read on.
std::optional<MessageReader::Step> MessageReader::takeLine(std::string_view text, bool tooLong,
                                                           std::string_view& message,
                                                           std::string& problem)
{
    if (text.empty())
        return std::nullopt;
    if (isEnvelope(text)) {
        envelopesRead.push_back({std::string(text), begun});
        return std::nullopt;
    }
    if (text.starts_with("MSH"))
        return beginMessage(text, tooLong, message, problem);
    if (!open && capture) {
        failed = true;
        problem = "the frame after message " + std::to_string(begun) + ": a segment before its MSH";
        return Step::Failed;
    }
    if (!open) {
        if (leadingLines.count == 0)
            leadingLines.first = line;
        leadingLines.last = line;
        noteLine(text, leadingLines.head, leadingLines.count);
        return std::nullopt;
    }
    if (skipping)
        return std::nullopt;
    if (!isSegment(text, fieldSeparator)) {
        if (strayRun.count == 0)
            strayRun = {{}, 0, line, begun, line};
        strayRun.last = line;
        noteLine(text, strayRun.head, strayRun.count);
        if (straysAre == Strays::LeftOut)
            return std::nullopt;
    }
    if (tooLong || held() + text.size() + 1 > largest) {
        skipping = true;
        dropMessage();
        return tooLarge(problem);
    }
    addSegment(text);
    return std::nullopt;
}

// In a capture, between lines: the end of a frame taken (its message
// given, or left out when the frame was cut off), then, outside a frame,
// the bytes up to the next one passed. The step to give now, or nothing
// to read on.
std::optional<MessageReader::Step> MessageReader::frameStep(std::string_view& message,
                                                            std::string& problem)
{
    if (const Boundary was = std::exchange(boundary, Boundary::None); was != Boundary::None) {
        const bool had = open && !skipping; // a message too large was said already
        open = skipping = false;
        inFrame = was == Boundary::Start;
        flushRun();
        if (had) {
            if (was == Boundary::FrameEnd) {
                give(message);
                return Step::Message;
            }
            given = begun;
            dropMessage();
            problem = "message " + std::to_string(given)
                      + ": its frame has no end: the capture is cut off; skipped";
            return Step::Skipped;
        }
    }
    if (inFrame)
        return std::nullopt;
    outsideRun = {{}, 0, begun};
    inFrame = passOutside();
    if (outsideRun.size > 0)
        return Step::Outside;
    return std::nullopt;
}

// Outside a frame: the bytes up to the next start byte passed, those that
// say something kept in outsideRun. False when the input ends first.
bool MessageReader::passOutside()
{
    skipLf = false;
    breaksAfter = 0;
    breaksKept.clear();
    for (;;) {
        if (at == end && !fill())
            return false;
        const char* from = buffer.data() + at;
        const char* stop = buffer.data() + end;
        const char* start = std::find(from, stop, '\x0b');
        keepOutside(std::string_view(from, std::size_t(start - from)));
        at = std::size_t(start - buffer.data());
        if (start != stop) {
            ++at;
            return true;
        }
    }
}

// Line breaks before a run and after its last byte are the usual space
// between frames; those within it are its own.
void MessageReader::keepOutside(std::string_view bytes)
{
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (outsideRun.size == 0)
                continue;
            ++breaksAfter;
            if (outsideRun.head.size() + breaksKept.size() < OutsideHead)
                breaksKept += c;
            continue;
        }
        outsideRun.size += breaksAfter + 1;
        outsideRun.head += breaksKept;
        breaksAfter = 0;
        breaksKept.clear();
        if (outsideRun.head.size() < OutsideHead)
            outsideRun.head += c;
    }
}

MessageReader::Step MessageReader::next(std::string& message, std::string& problem)
{
    // The message is put together in the caller's string, whose storage
    // the reader keeps for the next: no more than the two are held.
    std::string_view bytes;
    wanted = &message;
    const Step step = next(bytes, problem);
    wanted = nullptr;
    return step;
}

MessageReader::Step MessageReader::next(std::string_view& message, std::string& problem)
{
    const Step taken = step(message, problem);
    handEnvelopes(taken);
    return taken;
}

// The envelope segments read before the message just given or skipped go
// with it; at the end, all that are left.
void MessageReader::handEnvelopes(Step taken)
{
    envelopesGiven.clear();
    if (taken != Step::Message && taken != Step::Skipped && taken != Step::End
        && taken != Step::Failed)
        return;
    const bool all = taken == Step::End || taken == Step::Failed;
    const auto stays =
        std::find_if(envelopesRead.begin(), envelopesRead.end(),
                     [&](const EnvelopeSegment& e) { return !all && e.after >= given; });
    envelopesGiven.assign(std::make_move_iterator(envelopesRead.begin()),
                          std::make_move_iterator(stays));
    envelopesRead.erase(envelopesRead.begin(), stays);
}

MessageReader::Step MessageReader::step(std::string_view& message, std::string& problem)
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
    for (;;) {
        if (capture)
            if (const std::optional<Step> step = frameStep(message, problem))
                return *step;
        passRun();
        if (!nextLine(text, tooLong)) {
            if (!capture || !inFrame)
                break;
            boundary = Boundary::InputEnd;
            continue;
        }
        ++line;
        if (capture)
            boundary = lineBreak == '\x1c'   ? Boundary::FrameEnd
                       : lineBreak == '\x0b' ? Boundary::Start
                       : lineBreak < 0       ? Boundary::InputEnd
                                             : Boundary::None;
        if (const std::optional<Step> step = takeLine(text, tooLong, message, problem))
            return *step;
    }
    if (failed) {
        problem = std::strerror(readError);
        return Step::Failed;
    }
    if (held() > 0) {
        give(message);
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
    std::string problem;
    for (;;) {
        switch (reader.next(message, problem)) {
        case MessageReader::Step::Message:
            result.messages.push_back(std::move(message));
            message.clear();
            if (reader.strays().count > 0)
                result.strays.push_back(reader.strays());
            continue;
        case MessageReader::Step::Skipped:
            result.left.push_back({problem, {}, {}});
            continue;
        case MessageReader::Step::Outside:
            result.left.push_back({{}, reader.outside(), {}});
            continue;
        case MessageReader::Step::Leading:
            result.left.push_back({{}, {}, reader.leading()});
            continue;
        case MessageReader::Step::Failed:
            result.problem = problem;
            return result;
        case MessageReader::Step::End:
            if (result.messages.empty())
                result.problem = reader.number() > 0 ? "no message: each was left out"
                                 : reader.nothingRead() ? "an empty file"
                                                        : "no message: no segment begins with MSH";
            return result;
        }
    }
}
