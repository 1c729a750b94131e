// obrantis-edit's edits, from any bytes: the first line is an edit as the
// command line gives it (its first byte chooses --set, --clear or --delete,
// the rest is the option's value), the rest a message. The edit is refused
// with a reason, or made; a made edit applies to the message or fails with
// a reason, never crashes. Where it applies, the bytes it did not name are
// as they were: a set or clear of one segment's value leaves every other
// segment as it stood, in order, and a delete leaves exactly the segments
// it does not match, as they stood.

#include "edits.h"
#include "message.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_edit: check at line %d failed\n", line);
        std::abort();
    }
}

std::vector<std::string_view> segmentsOf(std::string_view message)
{
    std::vector<std::string_view> found;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t end = std::min(message.find('\r', at), message.size());
        found.push_back(message.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// The place (from 0) of the occurrence-th segment of name, as the message's
// view names its segments; -1: none.
long placeOf(std::string_view message, std::string_view name, int occurrence)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    int seen = 0;
    for (std::size_t i = 0; view && i < view->segments().size(); ++i)
        if (view->segments()[i].name() == name && ++seen == occurrence)
            return long(i);
    return -1;
}

// A set or clear of a single path: the other segments stand as they stood.
void checkOneSegment(std::string_view before, std::string_view after, const FieldPath& path)
{
    const std::vector<std::string_view> was = segmentsOf(before);
    const std::vector<std::string_view> is = segmentsOf(after);
    const long place = placeOf(before, path.segment, path.occurrence);
    if (place < 0) {
        // The segment was added after the others.
        check(is.size() >= was.size());
        for (std::size_t i = 0; i < was.size(); ++i)
            check(is[i] == was[i]);
        return;
    }
    check(is.size() == was.size());
    for (std::size_t i = 0; i < was.size(); ++i)
        check(long(i) == place || is[i] == was[i]);
}

void checkDelete(std::string_view before, std::string_view after, std::string_view glob)
{
    std::vector<std::string_view> kept;
    for (std::string_view segment : segmentsOf(before))
        if (segment.substr(0, 3) == "MSH" || !globMatches(glob, segment.substr(0, 3)))
            kept.push_back(segment);
    check(segmentsOf(after) == kept);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(bytes.find('\n'), bytes.size());
    if (lineEnd == 0 || lineEnd > 200)
        return 0;
    const char kind = bytes[0];
    const std::string_view argument = bytes.substr(1, lineEnd - 1);
    std::string message(bytes.substr(std::min(lineEnd + 1, bytes.size())));
    std::string problem;
    std::shared_ptr<const MessageEdit> edit = kind == 's'   ? makeSetEdit(argument, problem)
                                              : kind == 'c' ? makeClearEdit(argument, problem)
                                                            : makeDeleteEdit(argument, problem);
    if (!edit) {
        check(!problem.empty());
        return 0;
    }
    const std::string before = message;
    const EditContext context{7, "20270104120000", "C7"};
    if (!edit->apply(message, context, problem)) {
        check(!problem.empty());
        return 0;
    }
    // Only messages that read as such, of CR segments alone, are held to
    // the byte: a line break the view splits at but the check does not.
    std::string why;
    if (!MessageView::read(before, why) || before.find('\n') != std::string::npos || before.empty()
        || before.back() != '\r')
        return 0;
    if (kind != 's' && kind != 'c') {
        checkDelete(before, message, argument);
        return 0;
    }
    const std::string_view pathText =
        kind == 's' ? argument.substr(0, fieldPathLength(argument, "=")) : argument;
    const std::optional<FieldPath> path = parseFieldPath(pathText, why, PathForm::Several);
    check(path.has_value());
    // A whole segment is set as it stands, line breaks and all.
    if (path->occurrence != FieldPath::Every && path->field > 0)
        checkOneSegment(before, message, *path);
    return 0;
}
