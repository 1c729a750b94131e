// A message read in place, from any bytes: read and written back field by
// field, it gives the same bytes; a value set at a path reads back as the
// value set, every byte before its segment left as it was; escapes undo
// each other; a value copied into a message of any other separators reads
// there as it read in its own, and holds no frame byte; a whole message so
// copied compares equal to itself as it was; a path's text reads back as
// the path, [*] and conditions in brackets among them; what a path chooses
// in a message lies in its bytes, in the message's order, the first of it
// the path's value; the reader a message at a time, fed in small pieces,
// gives what the whole file split gives, and leaves out the same.

#include "charset.h"
#include "compare.h"
#include "condition.h"
#include "escapes.h"
#include "message.h"
#include "messagereader.h"
#include "parts.h"
#include "path.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
        // A segment's fields follow its name and a field separator.
        const bool split = segment.nameSize < segment.text.size();
        if (!split) {
            out += segment.text;
        } else {
            out += segment.name();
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

// Separators as HL7 has them: all different, none a letter or digit (the
// escapes are written with letters and hexadecimal digits: a message whose
// separators are such cannot escape them), and none a frame byte (which
// every escape would then hold).
bool distinct(const Separators& marks)
{
    for (const char c : std::string{marks.field} + marks.encoding.substr(0, 5))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\x0b' || c == '\x1c')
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

// What a value says, whatever its separators: its leaves in order, each
// after the kind of separator before it (R, C, S; 0 for the first), each
// as its runs of text and its kept sequences (true and the code).
// Sequences that cannot be kept in keptIn read as the text they stand as.
struct Leaf {
    char before = 0;
    std::vector<std::pair<bool, std::string>> pieces;
    bool operator==(const Leaf&) const = default;
};

bool keepableIn(std::string_view code, const Separators& to)
{
    std::string meaning;
    if (escapes_detail::appendMeaning(meaning, code, to))
        return false;
    for (const char c : code)
        if (c == to.field || c == to.component || c == to.repetition || c == to.escape
            || c == to.subcomponent || c == '\r' || c == '\n' || c == '\x0b' || c == '\x1c')
            return false;
    return true;
}

std::vector<Leaf> meaning(std::string_view raw, const Separators& marks, const Separators* keptIn)
{
    std::vector<Leaf> leaves(1);
    const auto addText = [&](std::string_view text) {
        auto& pieces = leaves.back().pieces;
        if (pieces.empty() || pieces.back().first)
            pieces.emplace_back(false, std::string());
        pieces.back().second += text;
    };
    std::size_t leaf = 0;
    for (std::size_t at = 0; at <= raw.size(); ++at) {
        const char c = at < raw.size() ? raw[at] : 0;
        const bool separator = at < raw.size()
                               && (c == marks.repetition || c == marks.component || c == marks.subcomponent);
        if (at < raw.size() && !separator)
            continue;
        forEachEscapedPiece(raw.substr(leaf, at - leaf), marks, addText, [&](std::string_view code) {
            if (keptIn && !keepableIn(code, *keptIn))
                return addText(marks.escape + std::string(code) + marks.escape);
            leaves.back().pieces.emplace_back(true, std::string(code));
        });
        if (separator)
            leaves.push_back({c == marks.repetition ? 'R' : c == marks.component ? 'C' : 'S', {}});
        leaf = at + 1;
    }
    return leaves;
}

// Separators for the other message, from the choice bytes: any that HL7
// allows, so long as they are five different bytes.
std::optional<Separators> otherSeparators(const std::uint8_t* choice)
{
    static const char pool[] = "|^~\\&#@$%!*:?+=/";
    Separators to;
    to.field = pool[choice[0] % 16];
    to.component = pool[choice[1] % 16];
    to.repetition = pool[choice[2] % 16];
    to.escape = pool[choice[3] % 16];
    to.subcomponent = pool[choice[4] % 16];
    to.encoding = {to.component, to.repetition, to.escape, to.subcomponent};
    if (choice[5] % 2)
        to.encoding += pool[choice[6] % 16];
    return distinct(to) ? std::optional(to) : std::nullopt;
}

void checkRecoding(const MessageView& view, const std::uint8_t* choice)
{
    const std::optional<Separators> to = otherSeparators(choice);
    const Separators& from = view.separators();
    if (!to || !distinct(from) || view.segments().size() < 2)
        return;
    const MessageView::Segment& segment = view.segments()[1];
    view.forEachField(segment, [&](int n, std::string_view raw) {
        // An MSH's MSH-1 and MSH-2 are its separators, never copied as a value.
        if (segment.name() == "MSH" && n <= 2)
            return true;
        std::string out;
        appendRecoded(out, raw, from, *to);
        check(out.find_first_of("\x0b\x1c\r\n") == std::string::npos);
        check(out.find(to->field) == std::string::npos);
        check(meaning(out, *to, nullptr) == meaning(raw, from, &*to));
        return true;
    });
}

// Whether each leaf of raw reads in to, once recoded, as it reads in from.
// It does not where a text of two quotes becomes the null, or the null is
// no null there (from's escape character a quote), or a sequence the reader
// keeps is kept in another escape character: it stands otherwise.
bool readsAlikeRecoded(std::string_view raw, const Separators& from, const Separators& to)
{
    bool alike = true;
    std::size_t leaf = 0;
    for (std::size_t at = 0; at <= raw.size() && alike; ++at) {
        const char c = at < raw.size() ? raw[at] : 0;
        if (at < raw.size() && c != from.repetition && c != from.component
            && c != from.subcomponent)
            continue;
        const std::string_view part = raw.substr(leaf, at - leaf);
        alike = part == "\"\"" ? from.escape != '"' : unescaped(part, from) != "\"\"";
        if (from.escape != to.escape)
            forEachEscapedPiece(
                part, from, [](std::string_view) {},
                [&](std::string_view code) { alike = alike && !keepableIn(code, to); });
        leaf = at + 1;
    }
    return alike;
}

// The whole message written again in other separators compares equal to
// the message as it was: each is read by its own. But for what recoding
// changes: a leaf that reads otherwise, a segment's name holding the other
// field separator or a frame byte, a line of the name MSH alone (given the
// other's MSH-1 and MSH-2).
void checkComparison(const MessageView& view, const std::uint8_t* choice)
{
    const std::optional<Separators> to = otherSeparators(choice);
    const Separators& from = view.separators();
    if (!to || !distinct(from))
        return;
    std::string recoded;
    bool alike = true;
    for (const MessageView::Segment& segment : view.segments()) {
        alike = alike && segment.text != "MSH"
                && segment.name().find_first_of(std::string{to->field, '\x0b', '\x1c'})
                       == std::string_view::npos;
        const bool header = segment.name() == "MSH";
        view.forEachField(segment, [&](int n, std::string_view raw) {
            alike = alike && ((header && n <= 2) || readsAlikeRecoded(raw, from, *to));
            return alike;
        });
        appendSegmentRecoded(recoded, segment.text, from, *to);
        recoded += segment.lineBreak;
    }
    std::string problem;
    const std::optional<MessageView> other = MessageView::read(recoded, problem);
    check(other.has_value());
    if (!alike)
        return;
    std::string lines;
    const std::size_t written = compareMessages({view, {}}, {*other, {}}, {}, "recoded", lines);
    if (written)
        std::fputs(lines.c_str(), stderr);
    check(written == 0);
}

// Bytes outside the frames as one text, to compare; no more kept of them
// than there are, nor than the reader's bound.
// The values a path chooses are parts of the message, each once and in the
// message's order, and the first is what at() gives.
void checkChoosing(const MessageView& view, const FieldPath& path)
{
    const char* begin = view.bytes().data();
    const char* end = begin + view.bytes().size();
    std::pair<int, int> last{0, 0};
    std::optional<FieldValue> first;
    view.forEachChosen(path, nullptr, [&](const ChosenValue& chosen) {
        const std::pair<int, int> at{chosen.occurrence, chosen.repetition};
        check(at > last);
        last = at;
        if (chosen.value.present())
            check(chosen.value.raw.data() >= begin && chosen.value.raw.data() <= end
                  && chosen.value.raw.size() <= std::size_t(end - chosen.value.raw.data()));
        if (!first)
            first = chosen.value;
        return true;
    });
    const FieldValue value = view.at(path);
    check(first ? value.state == first->state && value.raw == first->raw : !value.present());
}

std::string outsideKey(const OutsideBytes& outside)
{
    check(outside.head.size() <= std::min<std::uint64_t>(outside.size, MessageReader::OutsideHead));
    return std::to_string(outside.after) + " " + std::to_string(outside.size) + " " + outside.head;
}

// The lines before the first MSH as one text, to compare.
std::string leadingKey(const LeadingLines& leading)
{
    check(leading.head.size() <= MessageReader::OutsideHead && leading.first <= leading.last);
    return "leading " + std::to_string(leading.count) + " " + std::to_string(leading.first) + " "
           + std::to_string(leading.last) + " " + leading.head;
}

// The message read over the segment ends its reader gave reads as the
// same message looked through again, each segment ended by one CR.
void checkEnds(const std::string& message, const std::vector<std::size_t>& ends)
{
    std::string problem;
    MessageView given;
    const std::optional<MessageView> looked = MessageView::read(message, problem);
    check(!ends.empty() && ends.back() + 1 == message.size());
    if (!looked)
        return;
    check(given.reset(message, ends, problem));
    check(given.segments().size() == looked->segments().size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const MessageView::Segment& x = given.segments()[i];
        const MessageView::Segment& y = looked->segments()[i];
        check(x.text == y.text && x.lineBreak == "\r" && y.lineBreak == "\r"
              && x.nameSize == y.nameSize && !x.text.empty());
    }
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
    std::vector<std::string> left;
    // Each message where the reader holds it, against the whole file's
    // split into strings.
    std::string_view message;
    std::string problem;
    for (MessageReader::Step step;
         (step = reader.next(message, problem)) != MessageReader::Step::End
         && step != MessageReader::Step::Failed;) {
        if (step == MessageReader::Step::Message) {
            messages.emplace_back(message);
            checkEnds(messages.back(), reader.segmentEnds());
        } else if (step == MessageReader::Step::Leading) {
            left.push_back(leadingKey(reader.leading()));
        } else {
            left.push_back(step == MessageReader::Step::Skipped ? problem
                                                                : outsideKey(reader.outside()));
        }
    }
    check(messages == whole.messages);
    std::vector<std::string> wholeLeft;
    for (const SplitMessages::LeftOut& part : whole.left)
        wholeLeft.push_back(part.leading.count > 0 ? leadingKey(part.leading)
                            : part.problem.empty() ? outsideKey(part.outside)
                                                   : part.problem);
    check(left == wholeLeft);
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
        // Escapes undo each other in the message's own separators, and
        // nothing written can end a segment or a frame.
        if (distinct(view->separators())) {
            const std::string written = escaped(bytes, view->separators());
            check(unescaped(written, view->separators()) == bytes);
            check(written.find_first_of("\x0b\x1c\r\n") == std::string::npos);
            const std::string spaced = escaped(bytes, view->separators(), LineBreaks::Spaces);
            check(spaced.find_first_of("\x0b\x1c\r\n") == std::string::npos);
        }
        checkRecoding(*view, choice);
        checkComparison(*view, choice);
    }
    checkSetting(bytes, choice);
    checkReader(bytes, 1 + choice[0] % 7);

    // A path from the start of the bytes, and one from their last line
    // (which the message holds as a segment).
    const std::size_t lastLine = bytes.find_last_of("\r\n");
    const std::string_view tail =
        lastLine == std::string_view::npos ? bytes : bytes.substr(lastLine + 1);
    for (const std::string_view text : {bytes.substr(0, 24), tail.substr(0, 48)})
        for (const PathForm form : {PathForm::One, PathForm::Several})
            if (const auto path = parseFieldPath(text, problem, form)) {
                check(parseFieldPath(path->text(), problem, form) == path);
                check(form == PathForm::Several || path->single());
                if (const auto view = MessageView::read(bytes, problem))
                    checkChoosing(*view, *path);
            }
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
