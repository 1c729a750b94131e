#pragma once

// Standard output as the programs that print many lines write it: in large
// blocks through the console, each value kept on its line. Once it fails,
// nothing more is written and the run stops: a reader that has gone (as
// with "| head") chose so, and is not told of; another failure is said,
// and the console's end makes it the run's.

#include "console.h"

#include <string>
#include <string_view>

// A value on one line of text: its line breaks (an \.br\ undone, say)
// written as the escapes they were, \n and \r.
void appendOneLine(std::string& out, std::string_view text);

class BufferedOutput {
public:
    explicit BufferedOutput(Console& console)
        : console(console)
    {
    }
    // What is yet to go out: lines are appended to it.
    std::string& buffer() { return pending; }
    // Hands the buffer on once it holds a megabyte; false once output failed.
    bool flushIfFull() { return pending.size() < (1 << 20) || flush(); }
    // Bytes of any size, handed on a megabyte at a time.
    void append(std::string_view bytes);
    bool flush();

private:
    Console& console;
    std::string pending;
    bool failed = false;
};
