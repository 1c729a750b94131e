// A message read in place, from any bytes: read and written back field by
// field, it gives the same bytes; a value set at a path reads back as the
// value set, every byte before its segment left as it was; escapes undo
// each other; a path's text reads back as the path; the reader a message
// at a time, fed in small pieces, gives what the whole file split gives.

#include "charset.h"
#include "condition.h"
#include "escapes.h"
#include "message.h"
#include "messages.h"
#include "parts.h"
#include "path.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_hl7message.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

// The message put together again from its parts, down to subcomponents.
std::string rebuilt(const MessageView& view)
{
    const Separators& marks = view.separators();
    std::string out;
    for (const MessageView::Segment& segment : view.segments()) {
        const bool header = segment.name() == "MSH";
        const bool split = segment.text.size() > 3 && segment.text[3] == marks.field;
        if (!split) {
            out += segment.text;
        } else {
            out += segment.text.substr(0, 3);
            view.forEachField(segment, [&](int n, std::string_view field) {
                if (header && n == 1)
                    return true; // the separator itself, written between the fields
                out += marks.field;
                if (header && n == 2) {
                    out += field;
                    return true;
                }
                forEachPart(field, marks.repetition, [&](int r, std::string_view repetition) {
                    if (r > 1)
                        out += marks.repetition;
                    forEachPart(repetition, marks.component, [&](int c, std::string_view component) {
                        if (c > 1)
                            out += marks.component;
                        forEachPart(component, marks.subcomponent, [&](int s, std::string_view part) {
                            if (s > 1)
                                out += marks.subcomponent;
                            out += part;
                            return true;
                        });
                        return true;
                    });
                    return true;
                });
                return true;
            });
        }
        out += segment.lineBreak;
    }
    return out;
}

// Separators as HL7 has them: all different, and none a letter or digit
// (the escapes are written with letters and hexadecimal digits: a message
// whose separators are such cannot escape them).
bool distinct(const Separators& marks)
{
    for (const char c : std::string{marks.field} + marks.encoding.substr(0, 5))
        if (std::isalnum(static_cast<unsigned char>(c)))
            return false;
    std::set<char> seen{marks.field, marks.component, marks.repetition, marks.escape,
                        marks.subcomponent};
    if (marks.encoding.size() > 4)
        seen.insert(marks.encoding[4]);
    return seen.size() == (marks.encoding.size() > 4 ? 6u : 5u);
}

void checkSetting(std::string_view bytes, const std::uint8_t* choice)
{
    std::string problem;
    std::string message(bytes);
    const auto view = MessageView::read(message, problem);
    if (!view || !distinct(view->separators()))
        return;
    // A path from the choice bytes: one of a few segments, at most the
    // third of its name, a field, repetition, component, subcomponent.
    static const char* const names[] = {"PID", "OBX", "ZZZ", "MSH", "NTE"};
    FieldPath path;
    path.segment = names[choice[0] % 5];
    path.occurrence = path.segment == "MSH" ? 1 : 1 + choice[1] % 3;
    path.field = (path.segment == "MSH" ? 3 : 1) + choice[2] % 12;
    path.repetition = 1 + choice[3] % 3;
    path.component = choice[4] % 4;
    path.subcomponent = path.component > 0 ? choice[5] % 3 : 0;
    const std::string value(bytes.substr(std::min<std::size_t>(bytes.size(), choice[6] % 64),
                                         choice[7] % 16));
    // What stands before the segment is kept byte for byte.
    std::size_t before = message.size();
    int seen = 0;
    for (const MessageView::Segment& segment : view->segments())
        if (segment.text.starts_with(path.segment)
            && (segment.text.size() == 3 || segment.text[3] == view->separators().field)
            && ++seen == path.occurrence) {
            before = std::size_t(segment.text.data() - message.data());
            break;
        }
    const std::string original = message;
    check(setValue(message, path, value, problem));
    check(message.compare(0, before, original, 0, before) == 0);
    const auto changed = MessageView::read(message, problem);
    check(changed.has_value());
    const std::optional<std::string> read = changed->text(path);
    check(read.has_value() && *read == value);
}

void checkReader(std::string_view bytes, std::size_t piece)
{
    const SplitMessages whole = splitMessages(bytes);
    std::string_view rest = bytes;
    MessageReader reader([&](char* buffer, std::size_t size) {
        const std::size_t n = std::min({size, piece, rest.size()});
        std::memcpy(buffer, rest.data(), n);
        rest.remove_prefix(n);
        return std::ptrdiff_t(n);
    });
    std::vector<std::string> messages;
    std::string message, problem;
    for (MessageReader::Step step; (step = reader.next(message, problem)) == MessageReader::Step::Message;)
        messages.push_back(message);
    check(messages == whole.messages);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    const std::uint8_t* choice = data;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 8), size - 8);

    std::string problem;
    if (const auto view = MessageView::read(bytes, problem)) {
        check(rebuilt(*view) == bytes);
        // Escapes undo each other in the message's own separators.
        if (distinct(view->separators()))
            check(unescaped(escapedValue(bytes, view->separators()), view->separators()) == bytes);
    }
    checkSetting(bytes, choice);
    checkReader(bytes, 1 + choice[0] % 7);

    if (const auto path = parseFieldPath(bytes.substr(0, 24), problem))
        check(parseFieldPath(path->text(), problem) == path);
    (void)parseCondition(bytes.substr(0, 48), problem);
    // Whatever the bytes, the text for a person is UTF-8.
    static const std::vector<Utf8Converter> converters = [] {
        std::vector<Utf8Converter> open;
        std::string why;
        for (const char* set : {"UNICODE UTF-8", "8859/1", "ISO IR87"})
            open.push_back(*Utf8Converter::open(set, why));
        return open;
    }();
    for (const Utf8Converter& converter : converters) {
        bool invalid = false;
        check(isUtf8(converter.convert(bytes.substr(0, 256), invalid)));
    }
    return 0;
}
