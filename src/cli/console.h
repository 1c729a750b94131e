#pragma once

// Where a command-line program writes, after the manner of curl's tool:
// standard output carries data only (replies, messages), standard error
// carries talk, every complaint after the program's name, written here
// once. On a terminal, a progress line is kept at the bottom of the talk
// and cleared out of the way of every other line. Safe to use from several
// threads: each line goes out whole.

#include <QString>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// How the bytes of a message or reply show on standard output.
enum class Show {
    Marks, // as the window's reply box shows them: a line per segment,
           // control bytes as marks, an empty line after each; the text
           // in the message's character set (messageDisplayText)
    Raw,   // the bytes as they are
    None,
};

// The bytes as the reply box shows them, on one line: for talk about bytes
// that came (bytes skipped outside a frame).
std::string marksOnOneLine(std::string_view bytes);

// A message (or reply) as the programs show it: its text read in the
// character set that its MSH-18 names, or that its bytes show without one
// (UTF-8 when they are well-formed UTF-8, else 8859/1), as
// obrantis-inspect reads it; then the reply box's marks on it
// (textDisplayText). A byte the set does not define shows as U+FFFD; a set
// this system does not convert is left for the bytes' own guess. Bytes
// that are no HL7 message are read as their bytes show.
QString messageDisplayText(std::string_view bytes);

class Console {
public:
    Console(std::string program, std::FILE* out, std::FILE* err, bool errIsTerminal);

    const std::string& program() const { return name; }
    bool errIsTerminal() const { return terminal; }

    // "program: text": a failure, a warning, something the user must know.
    void complain(const std::string& text);
    // Each line of lines as "program: warning: line" (empty lines left out).
    void warn(std::string_view lines);
    // A status line as it stands.
    void say(const std::string& line);
    // Text as it stands, several lines maybe (a summary).
    void write(const std::string& text);

    // The progress line: on a terminal only, replaced by the next one,
    // cleared by any other line.
    void progress(const std::string& line);

    // Data on standard output, as show says. False, with the system's
    // reason in problem, when standard output cannot take it.
    bool show(std::string_view bytes, Show how, std::string& problem);
    // The first error standard output met (errno's number), 0 for none.
    int outputError() const { return outputFailure; }
    // A reader of standard output that has gone (a broken pipe, as with
    // "| head") is the reader's choice, not a failure of the run: for a
    // program whose output is a display (the listener's messages).
    void readerMayGo() { goneReaderFails = false; }
    // The run's exit status once what is buffered has gone out: an output
    // error found now is said (one found before was, by whoever found it)
    // and, as any output error of the run, makes a run that went well one
    // that could not be done, but for a reader that may go.
    int finish(int status);
    // Sends what is buffered on its way; flushOutput() standard output
    // alone (each reply as it comes, in a single exchange). False, with the
    // system's reason in problem, when standard output cannot take it: an
    // error found at the last flush is as much an error as one found before.
    bool flush(std::string& problem);
    bool flushOutput(std::string& problem);
    // The same right before the process ends at once (a second Ctrl+C):
    // what cannot be written then has nowhere left to be said.
    void flushBeforeExit();

private:
    void putLine(const std::string& line);
    bool flushOut(std::string& problem);
    void noteOutputError(std::string& problem);

    const std::string name;
    std::FILE* const out;
    std::FILE* const err;
    const bool terminal;
    std::mutex lock;
    bool progressShown = false;
    int outputFailure = 0;
    bool goneReaderFails = true;
};

// "Try 'program --help' for more." after the problem: a usage error.
void usageError(Console& console, const std::string& problem);
