#pragma once

// A message as obrantis-inspect reads it: the view of its bytes, and the
// character set its text is turned into UTF-8 from; and the messages of an
// input file, one at a time.

#include "charset.h"
#include "inputfiles.h"
#include "message.h"
#include "messagereader.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

struct Reading {
    MessageView view;
    const Utf8Converter* converter = nullptr;

    // The text at a path in UTF-8 (a leaf's escapes undone, a value with
    // parts as it stands), appended to out; false when absent.
    bool appendText(std::string& out, const FieldPath& path) const;
    // The same as a string; nothing when absent.
    std::optional<std::string> text(const FieldPath& path) const;
    // Bytes of the message in UTF-8.
    std::string utf8(std::string_view bytes) const;
};

// The converters of the character sets met, each opened once.
class Charsets {
public:
    // given: --charset's name, for messages whose MSH-18 is empty; none
    // for UTF-8 when the bytes are valid UTF-8, else 8859/1.
    explicit Charsets(std::string given);

    // The converter for the message; nothing, and problem says why, when
    // its MSH-18 names a set the system does not convert. checked: the
    // bytes are known valid UTF-8 (ASCII, say), or were found so on the way.
    const Utf8Converter* forMessage(const MessageView& view, std::string& problem, bool& checked);

private:
    const Utf8Converter* named(const std::string& name, std::string& problem);

    std::string given;
    std::map<std::string, std::unique_ptr<Utf8Converter>, std::less<>> open;
    // Those of the sets a message without MSH-18 is read in, once opened.
    const Utf8Converter* guessedUtf8 = nullptr;
    const Utf8Converter* guessedLatin1 = nullptr;
};

// The messages of one input file in turn, each read as a message. A line
// of a message that is no segment is left out of it.
class MessageFile {
public:
    MessageFile(const std::string& name, std::size_t maxBytes, Charsets& charsets);

    const std::string& name() const { return input.shownName(); }
    enum class Step { Message, Bad, Outside, End };
    // The next message: Message with reading() and number(); Bad with
    // problem (the message, or the whole file, cannot be read: reading
    // goes on when it can); Outside with problem (bytes outside the frames
    // of a capture, left out: no message's place); End.
    Step next(std::string& problem);
    // What to warn of on the way to the step just given, a line each after
    // the file's name, or
    // empty: the lines before the first MSH skipped, a message's lines that
    // are no segment left out. Nothing the file means is lost with them.
    const std::string& warnings() const { return said; }
    const Reading& reading() const { return current; }
    std::size_t number() const { return reader.number(); }

private:
    Step readMessage(std::string& problem);
    Step badMessage(std::string& problem) const;

    InputFile input;
    MessageReader reader;
    Charsets& charsets;
    std::string_view bytes; // the message's, where the reader holds them until the next step
    std::string said;
    Reading current;
    bool seen = false;
    bool ended = false;
};
