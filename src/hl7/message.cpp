#include "message.h"

#include "escapes.h"
#include "segments.h"

namespace {

bool isHeader(const MessageView::Segment& segment)
{
    return sameName(segment.name(), "MSH");
}

// A segment of that name: the name, then the field separator or nothing.
bool named(const MessageView::Segment& segment, std::string_view name)
{
    return sameName(segment.name(), name);
}

// Where a part stands in its whole: its offset and length.
struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
};

Span spanOf(std::string_view whole, std::string_view part)
{
    return {std::size_t(part.data() - whole.data()), part.size()};
}

// In text, the nth part split by sep; missing parts are added empty first
// (text is changed). The span is relative to text.
Span partAdding(std::string& text, std::size_t begin, std::size_t end, char sep, int n)
{
    std::size_t at = begin;
    for (int i = 1; i < n; ++i) {
        const std::size_t next = text.find(sep, at);
        if (next == std::string::npos || next >= end) {
            const int missing = n - i;
            text.insert(end, std::size_t(missing), sep);
            return {end + std::size_t(missing), 0};
        }
        at = next + 1;
    }
    const std::size_t next = text.find(sep, at);
    return {at, (next == std::string::npos || next >= end ? end : next) - at};
}

} // namespace

std::optional<MessageView> MessageView::read(std::string_view bytes, std::string& problem)
{
    MessageView view;
    if (!view.reset(bytes, problem))
        return std::nullopt;
    return view;
}

bool MessageView::reset(std::string_view bytes, std::string& problem)
{
    lines.clear();
    whole = {};
    if (!readSeparators(bytes, marks, problem))
        return false;
    whole = bytes;
    forEachLine(bytes, [&](std::string_view text, std::string_view lineBreak) {
        addLine(text, lineBreak);
        return true;
    });
    return true;
}

bool MessageView::reset(std::string_view bytes, const std::vector<std::size_t>& ends,
                        std::string& problem)
{
    whole = {};
    if (!readSeparators(bytes, marks, problem)) {
        lines.clear();
        return false;
    }
    whole = bytes;
    // Every segment written over the last message's: a message's few, for
    // every message of a file.
    lines.resize(ends.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::string_view text(bytes.data() + at, ends[i] - at);
        lines[i] = {text, std::string_view(bytes.data() + ends[i], 1), nameSize(text)};
        at = ends[i] + 1;
    }
    return true;
}

// A segment's name runs to its first field separator: a few bytes, looked
// at one by one.
std::size_t MessageView::nameSize(std::string_view text) const
{
    std::size_t name = 0;
    while (name < text.size() && text[name] != marks.field)
        ++name;
    return name;
}

void MessageView::addLine(std::string_view text, std::string_view lineBreak)
{
    lines.push_back({text, lineBreak, nameSize(text)});
}

MessageView MessageView::over(std::string_view copy) const
{
    MessageView moved = *this;
    const auto shift = [&](std::string_view part) {
        return part.data() ? copy.substr(std::size_t(part.data() - whole.data()), part.size())
                           : std::string_view();
    };
    moved.whole = copy;
    for (Segment& segment : moved.lines) {
        segment.text = shift(segment.text);
        segment.lineBreak = shift(segment.lineBreak);
    }
    return moved;
}

std::optional<std::string_view> MessageView::field(const Segment& segment, int n) const
{
    const std::string_view text = segment.text;
    if (isHeader(segment)) {
        // MSH-1 is the separator itself; MSH-2 runs to the next one.
        if (text.size() < 4 || text[3] != marks.field || n < 1)
            return std::nullopt;
        if (n == 1)
            return text.substr(3, 1);
        const std::string_view rest = text.substr(4);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != marks.field)
            ++end;
        if (n == 2)
            return rest.substr(0, end);
        if (end == rest.size())
            return std::nullopt;
        return nthPartFar(rest.substr(end + 1), marks.field, n - 2);
    }
    // A segment's fields follow its name and a separator.
    if (segment.nameSize >= text.size())
        return std::nullopt;
    return nthPartFar(text.substr(segment.nameSize + 1), marks.field, n);
}

FieldValue MessageView::at(const FieldPath& path) const
{
    if (!path.single()) {
        FieldValue first;
        forEachChosen(path, nullptr, [&](const ChosenValue& chosen) {
            first = chosen.value;
            return false;
        });
        return first;
    }
    int seen = 0;
    for (const Segment& line : lines)
        if (named(line, path.segment) && ++seen == path.occurrence)
            return valueIn(line, path);
    return {};
}

FieldValue MessageView::valueIn(const Segment& segment, const FieldPath& path) const
{
    if (path.field == 0) {
        FieldValue value;
        value.raw = segment.text;
        value.state = value.raw == "\"\"" ? FieldValue::Null : FieldValue::Present;
        value.leaf = false;
        return value;
    }
    const std::optional<std::string_view> part = field(segment, path.field);
    if (!part)
        return {};
    // MSH-1 and MSH-2 hold the separators: never split, never escapes.
    if (path.field <= 2 && isHeader(segment))
        return path.repetition > 1 ? FieldValue() : below(*part, path, true);
    const std::optional<std::string_view> repetition =
        nthPart(*part, marks.repetition, path.repetition);
    return repetition ? below(*repetition, path, false) : FieldValue();
}

FieldValue MessageView::below(std::string_view repetition, const FieldPath& path,
                              bool separators) const
{
    FieldValue value;
    std::optional<std::string_view> part = repetition;
    if (separators) {
        if (path.component > 1 || path.subcomponent > 1)
            return value;
    } else {
        if (path.component > 0) {
            part = nthPart(*part, marks.component, path.component);
            if (part && path.subcomponent > 0)
                part = nthPart(*part, marks.subcomponent, path.subcomponent);
        }
        if (!part)
            return value;
        const bool hasSubcomponents = holdsByte(*part, marks.subcomponent);
        const bool hasComponents = holdsByte(*part, marks.component);
        value.leaf = path.subcomponent > 0 ? true
                     : path.component > 0  ? !hasSubcomponents
                                           : !hasComponents && !hasSubcomponents;
    }
    value.raw = *part;
    value.state = value.raw == "\"\"" ? FieldValue::Null : FieldValue::Present;
    value.escaped = value.leaf && value.state == FieldValue::Present && !separators
                    && holdsByte(value.raw, marks.escape);
    return value;
}

bool MessageView::lets(const PathFilter& filter, const FieldValue& value,
                       const Utf8Converter* converter) const
{
    return filter.test.holdsForWritten(value.present() ? std::optional(value.raw) : std::nullopt,
                                       value.escaped, marks, converter);
}

void MessageView::forEachChosen(const FieldPath& path, const Utf8Converter* converter,
                                const std::function<bool(const ChosenValue&)>& visit) const
{
    if (path.single()) {
        visit({path.occurrence, path.repetition, at(path)});
        return;
    }
    int occurrence = 0;
    for (const Segment& line : lines) {
        if (!named(line, path.segment))
            continue;
        ++occurrence;
        if (path.occurrence != FieldPath::Every) {
            if (occurrence == path.occurrence)
                chooseIn(line, occurrence, path, converter, visit);
            if (occurrence >= path.occurrence)
                return;
            continue;
        }
        if (!forEachChosenIn(line, occurrence, path, converter, visit))
            return;
    }
}

bool MessageView::forEachChosenIn(const Segment& segment, int occurrence, const FieldPath& path,
                                  const Utf8Converter* converter,
                                  const std::function<bool(const ChosenValue&)>& visit) const
{
    if (path.occurrence != FieldPath::Every) {
        if (occurrence != path.occurrence)
            return true;
    } else if (const PathFilter* filter = path.segmentFilter.get();
               filter && !lets(*filter, valueIn(segment, filter->at), converter)) {
        return true;
    }
    return chooseIn(segment, occurrence, path, converter, visit);
}

bool MessageView::chooseIn(const Segment& segment, int occurrence, const FieldPath& path,
                           const Utf8Converter* converter,
                           const std::function<bool(const ChosenValue&)>& visit) const
{
    if (path.field == 0 || path.repetition != FieldPath::Every)
        return visit({occurrence, path.field == 0 ? 1 : path.repetition, valueIn(segment, path)});
    const std::optional<std::string_view> whole = field(segment, path.field);
    if (!whole || whole->empty())
        return true;
    const bool separators = isHeader(segment) && path.field <= 2;
    const PathFilter* filter = path.repetitionFilter.get();
    bool going = true;
    const auto each = [&](int n, std::string_view repetition) {
        if (!filter || lets(*filter, below(repetition, filter->at, separators), converter))
            going = visit({occurrence, n, below(repetition, path, separators)});
        return going;
    };
    if (separators)
        each(1, *whole);
    else
        forEachPart(*whole, marks.repetition, each);
    return going;
}

std::optional<std::string> MessageView::text(const FieldPath& path) const
{
    const FieldValue value = at(path);
    if (!value.present())
        return std::nullopt;
    return value.escaped ? unescaped(value.raw, marks) : std::string(value.raw);
}

std::string_view MessageView::headerField(int n) const
{
    if (lines.empty())
        return {};
    return field(lines.front(), n).value_or(std::string_view());
}

std::string_view MessageView::headerComponent(int n, int c) const
{
    return nthPart(headerField(n), marks.component, c).value_or(std::string_view());
}

bool setValue(std::string& message, const FieldPath& path, std::string_view value,
              std::string& problem)
{
    const std::optional<MessageView> view = MessageView::read(message, problem);
    return view && setValue(message, *view, path, value, problem);
}

bool setValue(std::string& message, const MessageView& view, const FieldPath& path,
              std::string_view value, std::string& problem)
{
    if (path.segment == "MSH" && (path.field == 1 || path.field == 2)) {
        problem = "MSH-1 and MSH-2 hold the separators; they are not set as values";
        return false;
    }
    const Separators marks = view.separators();
    // The segment, added at the end (with those before it of its name)
    // when the message has too few.
    Span segment;
    int seen = 0;
    bool found = false;
    for (const MessageView::Segment& line : view.segments())
        if (named(line, path.segment) && ++seen == path.occurrence) {
            segment = spanOf(message, line.text);
            found = true;
            break;
        }
    if (!found) {
        // A message that ends without a line break gets one first.
        const std::string_view last =
            view.segments().empty() ? std::string_view() : view.segments().back().lineBreak;
        if (!message.empty() && last.empty())
            message += '\r';
        for (; seen < path.occurrence; ++seen) {
            segment = {message.size(), 3};
            message += path.segment;
            message += '\r';
        }
    }
    if (path.field == 0) {
        message.replace(segment.at, segment.size, value);
        return true;
    }
    // The field: MSH counts its separator as MSH-1, so MSH-n is the
    // (n-1)th part after the name; other segments' nth.
    const std::size_t segmentStop = segment.at + segment.size;
    const int part = path.segment == "MSH" ? path.field - 1 : path.field;
    Span span;
    if (segment.size == 3) {
        message.insert(segmentStop, std::size_t(part), marks.field);
        span = {segmentStop + std::size_t(part), 0};
    } else {
        span = partAdding(message, segment.at + 4, segmentStop, marks.field, part);
    }
    span = partAdding(message, span.at, span.at + span.size, marks.repetition, path.repetition);
    if (path.component > 0)
        span = partAdding(message, span.at, span.at + span.size, marks.component, path.component);
    if (path.subcomponent > 0)
        span = partAdding(message, span.at, span.at + span.size, marks.subcomponent,
                          path.subcomponent);
    message.replace(span.at, span.size, escaped(value, marks));
    return true;
}
