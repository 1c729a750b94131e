#include "separators.h"

std::optional<Separators> readSeparators(std::string_view message, std::string& problem)
{
    Separators marks;
    if (!readSeparators(message, marks, problem))
        return std::nullopt;
    return marks;
}

bool readSeparators(std::string_view message, Separators& marks, std::string& problem)
{
    if (!message.starts_with("MSH")) {
        problem = "the message does not begin with an MSH segment";
        return false;
    }
    if (message.size() < 4 || message[3] == '\r' || message[3] == '\n') {
        problem = "the MSH segment names no field separator";
        return false;
    }
    const char field = message[3];
    // MSH-2 runs to the next field separator or the end of the segment.
    std::size_t end = 4;
    while (end < message.size() && message[end] != field && message[end] != '\r'
           && message[end] != '\n')
        ++end;
    const std::string_view encoding = message.substr(4, end - 4);
    if (encoding.size() < 4) {
        problem = "the MSH segment's encoding characters (MSH-2) name fewer than four separators";
        return false;
    }
    marks.field = field;
    marks.component = encoding[0];
    marks.repetition = encoding[1];
    marks.escape = encoding[2];
    marks.subcomponent = encoding[3];
    marks.encoding.assign(encoding);
    return true;
}
