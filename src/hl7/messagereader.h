#pragma once

// The messages of an input file, as obrantis-send sends them and
// obrantis-inspect reads them. Standard library only.
//
// A file may hold several HL7 v2 messages: each begins with a segment whose
// first three characters are MSH. Every line break (CR, LF or CR LF) ends a
// segment, which is given followed by CR, the HL7 segment terminator, so a
// message ends with CR; empty lines are dropped, and the batch and file
// envelope segments (FHS, BHS, BTS, FTS) are left out of the messages (and
// given beside them, to a caller that counts or keeps them). A UTF-8 byte-order
// mark at the start is skipped, and so are the lines before the first MSH
// (a comment, a title), said once a file. A line of a message that is no
// segment (it does not begin with three letters or digits and the field
// separator) is said, and kept or left out as the reader is told.
//
// A file that begins with an MLLP start byte is a capture of frames (0x0B,
// the message, 0x1C 0x0D), read frame by frame: a frame's message ends with
// its end byte. Bytes outside a frame belong to no message: line breaks
// there are nothing, other bytes are given as left out. A frame with no end
// (the input ends, or a start byte comes, before its end byte) was cut off
// by the capture: its message is left out too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A run of bytes outside the frames of a capture, from its first byte that
// is no line break to its last.
struct OutsideBytes {
    std::string head;       // its first bytes, MessageReader::OutsideHead at most
    std::uint64_t size = 0; // all of them
    std::size_t after = 0;  // the number of the message before them; 0: none
};

// An envelope segment of a batch file (FHS, BHS, BTS, FTS), as it stands,
// and where: after the beginning of the message of that number.
struct EnvelopeSegment {
    std::string text;      // without its line break
    std::size_t after = 0; // the number of the message begun before it; 0: none
};

// Lines of a file that is no capture, before its first MSH: left out.
// Line numbers count from 1, every line break ending one.
struct LeadingLines {
    std::string head;      // the first one's first bytes, MessageReader::OutsideHead at most
    std::size_t count = 0; // lines that hold a byte (an empty line is nothing)
    std::size_t first = 0; // the first one's line number
    std::size_t last = 0;  // the last one's
};

// Lines of one message that are no segment.
struct StrayLines {
    std::string head;        // the first one's first bytes, MessageReader::OutsideHead at most
    std::size_t count = 0;   // 0: none
    std::size_t line = 0;    // the first one's line number, as LeadingLines counts
    std::size_t message = 0; // the message's number
    std::size_t last = 0;    // the last one's line number
};

// Reads the messages of one file a message at a time, holding no more
// than the message being read and a buffer. A message that lies whole in
// the buffer, its segments each ended by a lone CR (a file written as HL7
// writes it), is given where it lies, copied nowhere; one that spans a
// read or whose line breaks are rewritten is put together in a copy.
class MessageReader {
public:
    // The bytes of a run outside the frames kept to show it.
    static constexpr std::size_t OutsideHead = 256;

    // Reads at most size bytes into buffer: how many, 0 at the end, -1 on
    // an error (errno says which).
    using Source = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    // What becomes of a line of a message that is no segment: it stays in
    // the message as it stands (what a sender sends is the file's), or is
    // left out (what a reader of messages reads is segments).
    enum class Strays { Kept, LeftOut };

    // largest: the most bytes a message may have; a larger one is skipped.
    explicit MessageReader(Source source,
                           std::size_t largest = std::numeric_limits<std::size_t>::max(),
                           Strays strays = Strays::Kept);

    enum class Step {
        Message, // the next message, in message (its lines that are no
                 // segment: in strays())
        Skipped, // a message too large or its frame cut off, left out (why: in
                 // problem); reading goes on
        Outside, // bytes outside the frames of a capture, left out (which: in
                 // outside()); reading goes on
        Leading, // lines before the first MSH, left out (which: in leading()),
                 // given once, before the first message; reading goes on
        Failed,  // the file cannot be read as messages (why: in problem); reading ends
        End,     // no more messages
    };
    Step next(std::string& message, std::string& problem);
    // The same with the message's bytes where the reader holds them, valid
    // until the next call.
    Step next(std::string_view& message, std::string& problem);

    // Where each segment of the message just given ends, in order: the
    // offset of its CR. Every segment of a message given ends in one CR,
    // and no segment is empty or holds a CR or LF.
    const std::vector<std::size_t>& segmentEnds() const { return endsGiven; }

    // The number (from 1) of the message just given or skipped.
    std::size_t number() const { return given; }
    // At the end: the source gave no byte at all.
    bool nothingRead() const { return empty; }
    // The bytes just given as outside the frames.
    const OutsideBytes& outside() const { return outsideRun; }
    // The lines just given as before the first MSH.
    const LeadingLines& leading() const { return leadingLines; }
    // The lines of the message just given that are no segment.
    const StrayLines& strays() const { return strayGiven; }
    // The envelope segments that stand before the message just given or
    // skipped (and after the one before it), in order; at the end (or on a
    // failure), those after the last message; none with the other steps.
    // Each is given once, so that a caller that counts messages against
    // their batches (BatchCount) takes them before the message.
    const std::vector<EnvelopeSegment>& envelopes() const { return envelopesGiven; }

private:
    Step step(std::string_view& message, std::string& problem);
    void handEnvelopes(Step step);

    // In a capture, what ends the frame being read once its last line is
    // taken: its end byte, a start byte, or the end of the input.
    enum class Boundary { None, FrameEnd, Start, InputEnd };

    // The next line, without its line break; false at the end of input.
    // tooLong: the line was longer than the largest message, and line
    // holds its first bytes only.
    bool nextLine(std::string_view& line, bool& tooLong);
    const char* lineEnd(const char* from, const char* stop);
    void keepPiece(const char* from, std::size_t length, bool& tooLong);
    std::optional<Step> takeLine(std::string_view text, bool tooLong, std::string_view& message,
                                 std::string& problem);
    std::optional<Step> beginMessage(std::string_view text, bool tooLong, std::string_view& message,
                                     std::string& problem);
    std::optional<Step> frameStep(std::string_view& message, std::string& problem);
    bool passOutside();
    void keepOutside(std::string_view bytes);
    Step tooLarge(std::string& problem);
    void give(std::string_view& message);
    void noteLine(std::string_view text, std::string& head, std::size_t& count);
    bool fill();
    bool findStart();
    void addSegment(std::string_view text);
    void passRun();
    void flushRun();
    void dropMessage();
    std::size_t held() const { return current.size() + std::size_t(runEnd - runBegin); }

    Source source;
    std::size_t largest;
    Strays straysAre;
    std::string buffer;
    std::size_t chunk = 4096; // the next read's size
    std::size_t at = 0;   // the next unread byte of buffer
    std::size_t end = 0;  // the end of what buffer holds
    std::size_t lfAt = 0; // the next LF in buffer (end: none), when not before at
    bool lfKnown = false;
    bool ended = false;   // the source said there is no more
    bool empty = true;    // no byte has come from the source
    bool failed = false;  // it failed, or the file cannot be messages
    int readError = 0;
    bool started = false; // the byte-order mark and the kind of file were looked at
    bool capture = false; // a capture of MLLP frames
    bool skipLf = false;  // the last line ended with CR: an LF next is part of that break
    int lineBreak = -1;   // the byte that ended the last line; -1: the input's end
    bool inFrame = false; // in a capture, between a start byte and what ends its frame
    Boundary boundary = Boundary::None;
    OutsideBytes outsideRun;
    // Line breaks after the run's last byte so far: theirs if more bytes
    // follow, as many as the head has room for kept.
    std::uint64_t breaksAfter = 0;
    std::string breaksKept;
    std::string partial;  // a line begun in an earlier buffer
    std::string current;  // the message being read
    // Its last segments, still in the buffer: copied when a line that is
    // not the run's joins the message or the buffer moves.
    const char* runBegin = nullptr;
    const char* runEnd = nullptr;
    std::string copyGiven;              // the message just given, when put together in a copy
    std::string* wanted = nullptr;      // the caller's string the message is put together in
    std::vector<std::size_t> ends;      // where the message being read's segments end
    std::vector<std::size_t> endsGiven; // the message just given's
    bool inBufferWithCr = false; // the last line read is in the buffer, ended by CR
    bool open = false;           // a message begun (in a capture, in the frame being read)
    char fieldSeparator = '|';   // the message's, as its MSH says
    LeadingLines leadingLines;
    StrayLines strayRun;   // the message being read's
    StrayLines strayGiven; // the message just given's
    // Envelope segments read and not yet given, and those just given. They
    // are held from one message to the next: a few in a batch file.
    std::vector<EnvelopeSegment> envelopesRead;
    std::vector<EnvelopeSegment> envelopesGiven;
    bool skipping = false;
    bool tooLargePending = false;
    std::size_t line = 0;
    std::size_t begun = 0; // messages begun: MSH segments read
    std::size_t given = 0;
};

struct SplitMessages {
    std::vector<std::string> messages;
    // Why the file cannot be sent as messages; empty when it can.
    std::string problem;
    // What was left out of a file whose other messages were read, in its
    // order: a message (problem says why), bytes outside the frames, or the
    // lines before the first MSH.
    struct LeftOut {
        std::string problem; // empty for bytes outside the frames and lines before the first MSH
        OutsideBytes outside;
        LeadingLines leading; // count 0 but for the lines before the first MSH
    };
    std::vector<LeftOut> left;
    // The lines of messages that are no segment, each message's once, kept
    // in their messages.
    std::vector<StrayLines> strays;
};

SplitMessages splitMessages(std::string_view file);
