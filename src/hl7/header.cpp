#include "header.h"

#include "segments.h"

std::optional<Separators> readSeparators(std::string_view message, std::string& problem)
{
    if (!message.starts_with("MSH")) {
        problem = "the message does not begin with an MSH segment";
        return std::nullopt;
    }
    if (message.size() < 4 || message[3] == '\r' || message[3] == '\n') {
        problem = "the MSH segment names no field separator";
        return std::nullopt;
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
        return std::nullopt;
    }
    return Separators{field,       encoding[0], encoding[1],
                      encoding[2], encoding[3], std::string(encoding)};
}

std::optional<Header> Header::read(std::string_view message, std::string& problem)
{
    std::optional<Separators> marks = readSeparators(message, problem);
    if (!marks)
        return std::nullopt;
    Header header;
    header.message = message;
    header.segment = message.substr(0, segmentEnd(message));
    header.marks = std::move(*marks);
    const char field = header.marks.field;
    // MSH-3 begins after the separator that ends MSH-2.
    std::size_t at = 4 + header.marks.encoding.size();
    while (at < header.segment.size()) {
        header.starts.push_back(at + 1);
        const std::size_t next = header.segment.find(field, at + 1);
        at = next == std::string_view::npos ? header.segment.size() : next;
    }
    return header;
}

std::string_view Header::field(int n) const
{
    if (n == 1)
        return segment.substr(3, 1);
    if (n == 2)
        return marks.encoding;
    const std::size_t index = std::size_t(n - 3);
    if (n < 3 || index >= starts.size())
        return {};
    const std::size_t begin = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : segment.size();
    return segment.substr(begin, end - begin);
}

std::string_view Header::component(int n, int c) const
{
    std::string_view value = field(n);
    for (int i = 1; i < c; ++i) {
        const std::size_t next = value.find(marks.component);
        if (next == std::string_view::npos)
            return {};
        value.remove_prefix(next + 1);
    }
    return value.substr(0, value.find(marks.component));
}

std::string Header::withField(int n, std::string_view value) const
{
    std::string out(segment.substr(0, 4 + marks.encoding.size()));
    const int fields = int(starts.size()) + 2;
    for (int i = 3; i <= std::max(n, fields); ++i) {
        out += marks.field;
        out += i == n ? value : field(i);
    }
    out += message.substr(segment.size());
    return out;
}
