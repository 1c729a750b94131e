#pragma once

// One HL7 v2 message read in place: its segments, fields, repetitions,
// components and subcomponents, by the separators its MSH declares, as
// views of the message's own bytes. Standard library only.
//
// MSH is counted as the standard counts it: MSH-1 is the field separator
// itself, MSH-2 the encoding characters (both read as they stand, never
// split). A segment ends at CR, LF or CR LF. A value may be absent (the
// message stops before it), present, or the HL7 null ("", two quotes),
// which is not the same as present but empty.
//
// A path with [*] or a condition in brackets chooses several values:
// forEachChosen gives each in turn.

#include "parts.h"
#include "path.h"
#include "separators.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FieldValue {
    enum State { Absent, Null, Present };
    State state = Absent;
    // As it stands in the message: separators and escapes included.
    std::string_view raw;
    // Nothing below it: a subcomponent, or a component without
    // subcomponents, or a field or repetition without components. A
    // whole segment, MSH-1 and MSH-2 are never split.
    bool leaf = true;
    // Read with its escapes undone: a leaf, not the null, neither MSH-1 nor
    // MSH-2, and holding the escape character. Otherwise it reads as it
    // stands.
    bool escaped = false;

    bool present() const { return state != Absent; }
};

// One value a path chooses: which segment of its name it is in (from 1),
// which repetition of its field (from 1), and the value.
struct ChosenValue {
    int occurrence = 1;
    int repetition = 1;
    FieldValue value;
};

class Utf8Converter;

class MessageView {
public:
    struct Segment {
        std::string_view text;      // without its line break
        std::string_view lineBreak; // "\r", "\n", "\r\n", or empty at the end
        std::size_t nameSize = 0;   // up to the first field separator
        // What the segment is named by: its bytes up to the first field
        // separator (MSH: its first three), so that a line "PIDX|..." is
        // no PID.
        std::string_view name() const { return text.substr(0, nameSize); }
    };

    // The message in bytes, which must outlive the view. Nothing, and
    // problem says why, when it does not begin with an MSH that names its
    // separators.
    static std::optional<MessageView> read(std::string_view bytes, std::string& problem);
    // The same into this view, its storage kept for the next message: false
    // (and the view empty) when the bytes cannot be read.
    bool reset(std::string_view bytes, std::string& problem);
    // The same for bytes whose segments each end in one CR, at the offsets
    // in ends (as MessageReader gives them), none of them empty or holding
    // a CR or LF: the segments are not looked for again.
    bool reset(std::string_view bytes, const std::vector<std::size_t>& ends, std::string& problem);

    // The same reading over a copy of the same bytes, which must outlive
    // it: a message read once and handed on with a copy of its bytes.
    MessageView over(std::string_view copy) const;

    std::string_view bytes() const { return whole; }
    const Separators& separators() const { return marks; }
    // Every segment, empty lines included, in order.
    const std::vector<Segment>& segments() const { return lines; }

    // The value at the path; for a path of several, the first it chooses
    // (its conditions compare the message's own bytes).
    FieldValue at(const FieldPath& path) const;
    // Calls visit(chosen) with each value the path chooses, in the order of
    // the message: segment by segment, repetition by repetition. A path of
    // one value gives that value (absent or not); [*] and conditions give
    // one for each segment or repetition they let through, and none when
    // they let none through. Conditions compare text as a ValueTest does,
    // turned into UTF-8 by converter when one is given. Stops early when
    // visit returns false.
    void forEachChosen(const FieldPath& path, const Utf8Converter* converter,
                       const std::function<bool(const ChosenValue&)>& visit) const;
    // The same within one segment of the path's name, the occurrence-th
    // (from 1): the values forEachChosen gives there, none when the path's
    // segment bracket does not let it through. False when visit asked to
    // stop.
    bool forEachChosenIn(const Segment& segment, int occurrence, const FieldPath& path,
                         const Utf8Converter* converter,
                         const std::function<bool(const ChosenValue&)>& visit) const;
    // What a person reads at the path: a leaf with its escapes undone, a
    // value with parts below it as it stands, the HL7 null as the two
    // characters "". Nothing when absent. Bytes in the message's own
    // character set.
    std::optional<std::string> text(const FieldPath& path) const;
    // MSH-n as it stands; empty when the header has no such field.
    std::string_view headerField(int n) const;
    // A component (from 1) of MSH-n as it stands; empty when absent.
    std::string_view headerComponent(int n, int c) const;

    // The fields of one segment, n from 1, as they stand (MSH-1 and MSH-2
    // counted as the standard does). Stops early when visit returns false.
    template <class Visit> void forEachField(const Segment& segment, Visit visit) const;
    // The field of a segment, as it stands; nothing when absent.
    std::optional<std::string_view> field(const Segment& segment, int n) const;

private:
    // The value at the path's field (its repetition a number), component
    // and subcomponent in this segment, whichever segment the path names.
    FieldValue valueIn(const Segment& segment, const FieldPath& path) const;
    // The value at the path's component and subcomponent in one repetition
    // of a field; separators: the field is MSH-1 or MSH-2, never split.
    FieldValue below(std::string_view repetition, const FieldPath& path, bool separators) const;
    bool lets(const PathFilter& filter, const FieldValue& value,
              const Utf8Converter* converter) const;
    // The values the path chooses in one of its segments: false when visit
    // asked to stop.
    bool chooseIn(const Segment& segment, int occurrence, const FieldPath& path,
                  const Utf8Converter* converter,
                  const std::function<bool(const ChosenValue&)>& visit) const;
    std::size_t nameSize(std::string_view text) const;
    void addLine(std::string_view text, std::string_view lineBreak);

    std::string_view whole;
    Separators marks;
    std::vector<Segment> lines;
};

// The message with the value at path set to value, escaped by the
// message's separators; the fields, repetitions, components or segments
// missing up to it are added empty, and every other byte is left as it
// was. A whole segment's path replaces the segment with value as it
// stands. False, and problem says why, when the path cannot be set (MSH-1,
// MSH-2, a message that cannot be read).
bool setValue(std::string& message, const FieldPath& path, std::string_view value,
              std::string& problem);
// The same with the message already read: view is of message's own bytes.
bool setValue(std::string& message, const MessageView& view, const FieldPath& path,
              std::string_view value, std::string& problem);

template <class Visit> void MessageView::forEachField(const Segment& segment, Visit visit) const
{
    const std::string_view text = segment.text;
    if (segment.name() == "MSH" && text.size() >= 4 && text[3] == marks.field) {
        // MSH-1 is the separator itself; MSH-2 runs to the next one.
        const std::string_view rest = text.substr(4);
        const std::size_t end = std::min(rest.find(marks.field), rest.size());
        if (!visit(1, text.substr(3, 1)) || !visit(2, rest.substr(0, end)) || end == rest.size())
            return;
        forEachPart(rest.substr(end + 1), marks.field,
                    [&](int n, std::string_view part) { return visit(n + 2, part); });
        return;
    }
    // A segment's fields follow its name and a separator.
    if (segment.nameSize >= text.size())
        return;
    forEachPart(text.substr(segment.nameSize + 1), marks.field, visit);
}
