#include "messages.h"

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
    // What is left unread moves to the front (a few bytes looked ahead at
    // most: a line not finished is kept in partial).
    if (at > 0) {
        std::memmove(buffer.data(), buffer.data() + at, end - at);
        end -= at;
        at = 0;
    }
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

bool MessageReader::nextLine(std::string_view& text, bool& tooLong)
{
    partial.clear();
    tooLong = false;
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
        const char* found;
        if (capture) {
            found = std::find_if(from, stop, [](char c) {
                return c == '\r' || c == '\n' || c == '\x0b' || c == '\x1c';
            });
        } else {
            const void* cr = std::memchr(from, '\r', std::size_t(stop - from));
            const char* crAt = cr ? static_cast<const char*>(cr) : stop;
            const void* lf = std::memchr(from, '\n', std::size_t(crAt - from));
            found = lf ? static_cast<const char*>(lf) : crAt;
        }
        const std::size_t length = std::size_t(found - from);
        if (found == stop) {
            // The line goes on in the next buffer: keep what fits.
            const std::size_t room = largest - std::min(largest, partial.size());
            partial.append(from, std::min(length, room));
            tooLong = tooLong || length > room;
            at = end;
            continue;
        }
        at += length + 1;
        skipLf = *found != '\n';
        if (partial.empty() && !tooLong) {
            text = std::string_view(from, length);
        } else {
            const std::size_t room = largest - std::min(largest, partial.size());
            partial.append(from, std::min(length, room));
            tooLong = tooLong || length > room;
            text = partial;
        }
        return true;
    }
}

MessageReader::Step MessageReader::next(std::string& message, std::string& problem)
{
    const auto tooLarge = [&] {
        given = begun;
        problem = "message " + std::to_string(given) + ": more than " + std::to_string(largest)
                  + " bytes; skipped";
        return Step::Skipped;
    };
    if (tooLargePending) {
        tooLargePending = false;
        return tooLarge();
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
            // The message read so far ends here.
            const bool had = !current.empty();
            if (had) {
                message.swap(current);
                given = begun;
            }
            current.clear();
            ++begun;
            skipping = tooLong || text.size() + 1 > largest;
            if (!skipping) {
                current.append(text);
                current += '\r';
            } else if (had) {
                tooLargePending = true;
            } else {
                return tooLarge();
            }
            if (had)
                return Step::Message;
            continue;
        }
        if (begun == 0) {
            failed = true;
            problem = "line " + std::to_string(line) + ": a segment before the first MSH";
            return Step::Failed;
        }
        if (skipping)
            continue;
        if (tooLong || current.size() + text.size() + 1 > largest) {
            skipping = true;
            current.clear();
            return tooLarge();
        }
        current.append(text);
        current += '\r';
    }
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
