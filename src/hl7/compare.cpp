#include "compare.h"

#include "escapes.h"
#include "parts.h"
#include "segments.h"

#include <algorithm>
#include <array>
#include <map>

namespace {

std::string shownText(const ComparedMessage& message, std::string_view bytes)
{
    return message.text ? message.text(bytes) : std::string(bytes);
}

// How many segments of each name have been met. A message holds few
// names: they are kept in a short list, and in a map past it.
class NameCounts {
public:
    // The name met once more: its count, from 1.
    int next(std::string_view name)
    {
        if (many.empty()) {
            for (std::size_t i = 0; i < used; ++i)
                if (sameName(few[i].first, name))
                    return ++few[i].second;
            if (used < few.size()) {
                few[used++] = {name, 1};
                return 1;
            }
            many.insert(few.begin(), few.end());
        }
        return ++many[name];
    }

private:
    std::array<std::pair<std::string_view, int>, 16> few;
    std::size_t used = 0;
    std::map<std::string_view, int> many;
};

struct Side {
    const ComparedMessage& reading;
    std::vector<const MessageView::Segment*> segments; // empty lines left out
    std::vector<int> occurrences;                      // of each one's name, from 1
};

Side sideOf(const ComparedMessage& reading)
{
    Side side{reading, {}, {}};
    side.segments.reserve(reading.view.segments().size());
    side.occurrences.reserve(reading.view.segments().size());
    NameCounts seen;
    for (const MessageView::Segment& segment : reading.view.segments())
        if (!segment.text.empty()) {
            side.segments.push_back(&segment);
            side.occurrences.push_back(seen.next(segment.name()));
        }
    return side;
}

// Whether the pairs in order are the alignment align finds: both sides'
// names the same in the same order, and at most three pairs not the same
// bytes. Then pairing every segment scores 2 a pair and 1 more for each
// the same, at least 3 (n - 1), and no other alignment, which leaves a
// segment of each side unpaired, scores more than 3 (n - 1): the table
// would choose these pairs. Most pairs of messages compared are so.
// differing: where the pairs not the same bytes are, in order.
struct Differing {
    std::array<std::size_t, 3> at{};
    std::size_t count = 0;
};

bool pairedInOrder(const Side& a, const Side& b, Differing& differing)
{
    differing.count = 0;
    if (a.segments.size() != b.segments.size())
        return false;
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
        if (!sameName(a.segments[i]->name(), b.segments[i]->name()))
            return false;
        if (a.segments[i]->text == b.segments[i]->text)
            continue;
        if (differing.count == differing.at.size())
            return false;
        differing.at[differing.count++] = i;
    }
    return true;
}

// Pairs of segments, in order: both, or one side's alone (-1 for the
// other). The longest run of segments of the same names, those the same
// byte for byte preferred, as diff finds the longest common lines.
std::vector<std::pair<int, int>> align(const Side& a, const Side& b)
{
    const std::size_t n = a.segments.size();
    const std::size_t m = b.segments.size();
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(n + m);
    Differing differing;
    if (pairedInOrder(a, b, differing)) {
        for (std::size_t i = 0; i < n; ++i)
            pairs.emplace_back(int(i), int(i));
        return pairs;
    }
    const auto same = [&](std::size_t i, std::size_t j) {
        return sameName(a.segments[i]->name(), b.segments[j]->name());
    };
    if (n * m > 4'000'000) {
        // Too many for the table: paired by name and count.
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && same(i, j))
                pairs.emplace_back(int(i++), int(j++));
            else if (i < n)
                pairs.emplace_back(int(i++), -1);
            else
                pairs.emplace_back(-1, int(j++));
        }
        return pairs;
    }
    // score[i][j]: the best over a's segments from i and b's from j; a
    // pair of the same name counts 2, and 1 more when the same bytes.
    std::vector<int> score((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return score[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;) {
            int best = std::max(at(i + 1, j), at(i, j + 1));
            if (same(i, j))
                best = std::max(best, at(i + 1, j + 1) + 2
                                          + (a.segments[i]->text == b.segments[j]->text));
            at(i, j) = best;
        }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (same(i, j)
            && at(i, j)
                   == at(i + 1, j + 1) + 2 + (a.segments[i]->text == b.segments[j]->text))
            pairs.emplace_back(int(i++), int(j++));
        else if (at(i + 1, j) >= at(i, j + 1))
            pairs.emplace_back(int(i++), -1);
        else
            pairs.emplace_back(-1, int(j++));
    }
    for (; i < n; ++i)
        pairs.emplace_back(int(i), -1);
    for (; j < m; ++j)
        pairs.emplace_back(-1, int(j));
    return pairs;
}

bool isIgnored(const FieldPath& path, const std::vector<IgnoredPath>& ignored)
{
    for (const IgnoredPath& rule : ignored) {
        const FieldPath& i = rule.path;
        if (i.segment != path.segment || (!rule.anySegment && i.occurrence != path.occurrence))
            continue;
        if (i.field == 0)
            return true;
        if (i.field != path.field || (!rule.anyRepetition && i.repetition != path.repetition))
            continue;
        if (i.component == 0)
            return true;
        if (i.component != path.component)
            continue;
        if (i.subcomponent == 0 || i.subcomponent == path.subcomponent)
            return true;
    }
    return false;
}

// The comparison of one pair of messages.
class Comparison {
public:
    Comparison(const Side& a, const Side& b, const std::vector<IgnoredPath>& ignored,
               const std::string& prefix, std::string& out)
        : a(a)
        , b(b)
        , ignored(ignored)
        , prefix(prefix)
        , out(out)
        , sameMarks(sameSeparators(a.reading.view.separators(), b.reading.view.separators()))
    {
    }

    std::size_t run()
    {
        Differing differing;
        if (pairedInOrder(a, b, differing)) {
            // align's pairs, without a list of them; with the same
            // separators, a pair of the same bytes says nothing.
            const std::size_t count = sameMarks ? differing.count : a.segments.size();
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t i = sameMarks ? differing.at[k] : k;
                segments(*a.segments[i], *b.segments[i], a.occurrences[i]);
            }
            return written;
        }
        for (const auto& [i, j] : align(a, b)) {
            if (i >= 0 && j >= 0) {
                segments(*a.segments[std::size_t(i)], *b.segments[std::size_t(j)],
                         a.occurrences[std::size_t(i)]);
                continue;
            }
            const Side& side = i >= 0 ? a : b;
            const std::size_t k = std::size_t(i >= 0 ? i : j);
            FieldPath path;
            path.segment = std::string(side.segments[k]->name());
            path.occurrence = side.occurrences[k];
            if (!isIgnored(path, ignored))
                line(path, std::string("only in ") + (i >= 0 ? "A: " : "B: ")
                               + quotedValue(shownText(side.reading, side.segments[k]->text)));
        }
        return written;
    }

private:
    void line(const FieldPath& path, const std::string& what)
    {
        out += prefix + ": " + path.text() + ": " + what + '\n';
        ++written;
    }

    void differ(const FieldPath& path, std::optional<std::string_view> x,
                std::optional<std::string_view> y, bool leaf)
    {
        if (isIgnored(path, ignored))
            return;
        const auto shown = [&](const Side& side, std::optional<std::string_view> raw) {
            if (!raw)
                return std::optional<std::string>();
            const bool decode = leaf && *raw != "\"\"";
            const std::string text = decode ? unescaped(*raw, side.reading.view.separators())
                                            : std::string(*raw);
            return std::optional<std::string>(shownText(side.reading, text));
        };
        line(path, quotedValue(shown(a, x)) + " -> " + quotedValue(shown(b, y)));
    }

    static std::vector<std::string_view> split(std::string_view text, char sep)
    {
        std::vector<std::string_view> parts;
        forEachPart(text, sep, [&](int, std::string_view part) {
            parts.push_back(part);
            return true;
        });
        return parts;
    }

    template <class T> static std::optional<T> item(const std::vector<T>& list, std::size_t k)
    {
        return k < list.size() ? std::optional<T>(list[k]) : std::nullopt;
    }

    void segments(const MessageView::Segment& x, const MessageView::Segment& y, int occurrence)
    {
        if (sameMarks && x.text == y.text)
            return;
        // The fields' lists are kept for the next segment that differs.
        std::vector<std::string_view>& xf = xFields;
        std::vector<std::string_view>& yf = yFields;
        xf.clear();
        yf.clear();
        // Room for a segment's fields at once, not grown a field at a time.
        xf.reserve(32);
        yf.reserve(32);
        a.reading.view.forEachField(x, [&](int, std::string_view f) { return xf.push_back(f), true; });
        b.reading.view.forEachField(y, [&](int, std::string_view f) { return yf.push_back(f), true; });
        FieldPath path;
        path.segment = std::string(x.name());
        path.occurrence = occurrence;
        const bool header = path.segment == "MSH";
        for (std::size_t k = 0; k < std::max(xf.size(), yf.size()); ++k) {
            const auto fx = item(xf, k);
            const auto fy = item(yf, k);
            if (sameMarks && fx == fy)
                continue;
            path.field = int(k) + 1;
            // Repetition 0, which no path names: ignored only when the
            // field is ignored whole, every part of it at every repetition.
            path.repetition = 0;
            path.component = path.subcomponent = 0;
            if (isIgnored(path, ignored))
                continue;
            path.repetition = 1;
            if (!fx || !fy) {
                differ(path, fx, fy, false);
                continue;
            }
            // MSH-1 and MSH-2 are the characters each message is written
            // in, and each is read by its own: they say nothing of their own.
            if (!(header && path.field <= 2))
                field(path, *fx, *fy);
        }
    }

    // Down through repetitions, components and subcomponents to the parts
    // that differ; a part one side lacks is reported where it begins.
    void field(FieldPath path, std::string_view x, std::string_view y) { below(path, 0, x, y); }

    // The parts of x and y at a level (0 repetitions, 1 components, 2
    // subcomponents): each that differs said where it has nothing below it
    // on either side, or looked into.
    void below(FieldPath& path, int level, std::string_view x, std::string_view y)
    {
        const auto xs = split(x, separatorAt(level, a.reading.view.separators()));
        const auto ys = split(y, separatorAt(level, b.reading.view.separators()));
        for (std::size_t k = 0; k < std::max(xs.size(), ys.size()); ++k) {
            const auto px = item(xs, k);
            const auto py = item(ys, k);
            if (sameMarks && px == py)
                continue;
            const int index = int(k) + 1;
            if (level == 0) {
                path.repetition = index;
                path.component = path.subcomponent = 0;
            } else if (level == 1) {
                path.component = index;
                path.subcomponent = 0;
            } else {
                path.subcomponent = index;
            }
            if (!px || !py)
                differ(path, px, py, false);
            else if (level < 2 && !(leaf(level + 1, *px, a) && leaf(level + 1, *py, b)))
                below(path, level + 1, *px, *py);
            else if (!sameText(*px, *py))
                differ(path, px, py, true);
        }
    }

    // Two leaves that say the same: the HL7 null on both sides or neither,
    // and the same text with each one's escapes undone by its own message's
    // separators (a sequence the reader keeps, as it stands). Most leaves
    // hold no escape character, and their bytes are their text.
    bool sameText(std::string_view x, std::string_view y) const
    {
        if ((x == "\"\"") != (y == "\"\""))
            return false;
        const Separators& xm = a.reading.view.separators();
        const Separators& ym = b.reading.view.separators();
        const bool xe = x.find(xm.escape) != std::string_view::npos;
        const bool ye = y.find(ym.escape) != std::string_view::npos;
        if (xe && ye)
            return unescaped(x, xm) == unescaped(y, ym);
        if (xe)
            return unescaped(x, xm) == y;
        return ye ? x == unescaped(y, ym) : x == y;
    }

    // Raw bytes read alike in both messages: equal bytes are equal text.
    static bool sameSeparators(const Separators& x, const Separators& y)
    {
        return x.sameAs(y) && x.truncation() == y.truncation();
    }

    static char separatorAt(int level, const Separators& marks)
    {
        return level == 0 ? marks.repetition : level == 1 ? marks.component : marks.subcomponent;
    }

    // Nothing below the part at this level: no separator of it or deeper.
    static bool leaf(int level, std::string_view part, const Side& side)
    {
        const Separators& marks = side.reading.view.separators();
        for (int deeper = level; deeper <= 2; ++deeper)
            if (part.find(separatorAt(deeper, marks)) != std::string_view::npos)
                return false;
        return true;
    }

    const Side& a;
    const Side& b;
    const std::vector<IgnoredPath>& ignored;
    const std::string& prefix;
    std::string& out;
    const bool sameMarks;
    std::size_t written = 0;
    std::vector<std::string_view> xFields;
    std::vector<std::string_view> yFields;
};

} // namespace

std::string quotedValue(const std::optional<std::string>& value)
{
    if (!value)
        return "absent";
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : *value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::optional<IgnoredPath> parseIgnoredPath(std::string_view text, std::string& problem)
{
    const std::optional<FieldPath> path = parseFieldPath(text, problem);
    if (!path)
        return std::nullopt;
    const std::size_t dash = std::min(text.find('-'), text.size());
    return IgnoredPath{*path, text.substr(0, dash).find('[') == std::string_view::npos,
                       text.substr(dash).find('[') == std::string_view::npos};
}

std::size_t compareMessages(const ComparedMessage& a, const ComparedMessage& b,
                            const std::vector<IgnoredPath>& ignored, const std::string& prefix,
                            std::string& out)
{
    if (a.view.bytes() == b.view.bytes())
        return 0;
    const Side x = sideOf(a);
    const Side y = sideOf(b);
    return Comparison(x, y, ignored, prefix, out).run();
}
