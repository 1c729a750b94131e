#pragma once

// A message as obrantis-inspect and obrantis-validate read it: the view of
// its bytes, and the character set its text is turned into UTF-8 from; and
// the messages of an input file, one at a time.

#include "charset.h"
#include "inputfiles.h"
#include "message.h"
#include "messagecharset.h"
#include "messagereader.h"

#include <functional>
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
    // Calls visit(chosen, text) with each value a path chooses, in order,
    // and its text as above (nothing when absent); conditions in its
    // brackets compare text in UTF-8.
    void forEachText(const FieldPath& path,
                     const std::function<void(const ChosenValue&,
                                              const std::optional<std::string>&)>& visit) const;
    // The text of a value of the message (one a path chose), appended as
    // above; false when absent.
    bool appendValue(std::string& out, const FieldValue& value) const;
    // Bytes of the message in UTF-8.
    std::string utf8(std::string_view bytes) const;
};

// The messages of one input file in turn, each read as a message. A line
// of a message that is no segment is left out of it, or kept in it as it
// stands when strays says so.
class MessageFile {
public:
    MessageFile(const std::string& name, std::size_t maxBytes, Charsets& charsets,
                MessageReader::Strays strays = MessageReader::Strays::LeftOut);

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
    // The batch file's envelope segments (FHS, BHS, BTS, FTS) that stand
    // before the step just given, Message or Bad (and after the message
    // before it); at End, those after the last message. Each is given once.
    const std::vector<EnvelopeSegment>& envelopes() const;
    // The line break the file's first line ends with, as the file writes
    // it ("\r", "\n" or "\r\n"); empty until one has been read.
    std::string_view lineBreak() const;

private:
    std::ptrdiff_t readNoting(char* buffer, std::size_t size);

    Step readMessage(std::string& problem);
    Step badMessage(std::string& problem) const;

    InputFile input;
    MessageReader reader;
    Charsets& charsets;
    std::string_view bytes; // the message's, where the reader holds them until the next step
    std::string said;
    Reading current;
    bool fromReader = false; // the step just given is the reader's
    bool seen = false;
    bool ended = false;
    MessageReader::Strays straysAre;
    std::string firstBreak; // "\r?": a CR that ended a read
};
