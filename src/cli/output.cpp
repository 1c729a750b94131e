#include "output.h"

#include <cerrno>

void appendOneLine(std::string& out, std::string_view text)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r') {
            out.append(text.substr(plain, i - plain));
            out += text[i] == '\n' ? "\\n" : "\\r";
            plain = i + 1;
        }
    out.append(text.substr(plain));
}

void BufferedOutput::append(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
        pending.append(bytes.substr(at, 1 << 20));
        flushIfFull();
    }
}

bool BufferedOutput::flush()
{
    std::string problem;
    if (!failed && !pending.empty()
        && (!console.show(pending, Show::Raw, problem) || !console.flushOutput(problem))) {
        failed = true;
        if (console.outputError() != EPIPE)
            console.complain("cannot write to standard output: " + problem);
    }
    pending.clear();
    return !failed;
}
