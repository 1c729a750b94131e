#include "structure.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr std::uint16_t Far = std::numeric_limits<std::uint16_t>::max();
// The most positions a structure may have: a set of them is at most this
// many words on the stack (the largest structure has about a hundred).
constexpr std::size_t MostWords = 8;
// The segments of one window of the dynamic programme.
constexpr std::size_t Window = 1024;

using Set = std::vector<std::uint64_t>;

void add(Set& to, const Set& from)
{
    for (std::size_t w = 0; w < to.size(); ++w)
        to[w] |= from[w];
}

bool holdsBit(const std::uint64_t* set, std::size_t bit)
{
    return (set[bit / 64] >> (bit % 64)) & 1;
}

// Calls visit(n) for each member of a set of words, in order.
template <class Visit> void forEachBit(const std::uint64_t* set, std::size_t words, Visit visit)
{
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1)
            visit(int(w * 64 + std::size_t(std::countr_zero(bits))));
}

// The words of a definition, one at a time.
struct Words {
    std::string_view text;
    std::string_view next()
    {
        while (text.starts_with(' '))
            text.remove_prefix(1);
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        return word;
    }
    bool done()
    {
        while (text.starts_with(' '))
            text.remove_prefix(1);
        return text.empty();
    }
};

bool isName(std::string_view name)
{
    return name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

bool readElements(Words& words, StructureNode& group, int depth, std::string& problem);

// One word's element, its brackets taken off: a segment, *, a choice, or
// a group whose elements follow up to the word that closes it.
bool readElement(std::string_view word, Words& words, StructureNode& group, int depth,
                 std::string& problem)
{
    StructureNode node;
    node.optional = word.starts_with('[');
    word.remove_prefix(node.optional);
    node.repeats = word.starts_with('{');
    word.remove_prefix(node.repeats);
    const std::string closing = std::string(node.repeats ? "}" : "") + (node.optional ? "]" : "");
    if (word.ends_with('(')) {
        node.kind = StructureNode::Kind::Group;
        node.name = word.substr(0, word.size() - 1);
        if (node.name.empty() || !readElements(words, node, depth + 1, problem))
            return problem.empty() ? (problem = "a group without a name", false) : false;
        if (words.next() != ")" + closing)
            return problem = "group " + node.name + " not closed by )" + closing, false;
        group.children.push_back(std::move(node));
        return true;
    }
    if (!word.ends_with(closing))
        return problem = "no " + closing + " after " + std::string(word), false;
    word.remove_suffix(closing.size());
    if (word == "*") {
        node.kind = StructureNode::Kind::Any;
    } else if (word.starts_with('<') && word.ends_with('>')) {
        node.kind = StructureNode::Kind::Choice;
        for (std::string_view rest = word.substr(1, word.size() - 2); !rest.empty();) {
            const std::size_t bar = std::min(rest.find('|'), rest.size());
            node.children.push_back(
                {StructureNode::Kind::Segment, std::string(rest.substr(0, bar)), false, false, {}});
            rest.remove_prefix(std::min(bar + 1, rest.size()));
        }
    } else {
        node.name = word;
    }
    const auto named = [](const StructureNode& n) { return isName(n.name); };
    if ((node.kind == StructureNode::Kind::Segment && !isName(node.name))
        || (node.kind == StructureNode::Kind::Choice
            && (node.children.empty()
                || !std::all_of(node.children.begin(), node.children.end(), named))))
        return problem = "not a segment: " + std::string(word), false;
    group.children.push_back(std::move(node));
    return true;
}

// The elements of a group up to the word that closes it (left to read),
// or to the end of the whole definition.
bool readElements(Words& words, StructureNode& group, int depth, std::string& problem)
{
    if (depth > 32)
        return problem = "groups nested too deep", false;
    while (!words.done()) {
        if (words.text.starts_with(')'))
            return depth > 0 || (problem = "a ) that closes no group", false);
        if (!readElement(words.next(), words, group, depth, problem))
            return false;
    }
    return depth == 0 || (problem = "group " + group.name + " not closed", false);
}

} // namespace

std::optional<StructureNode> parseStructure(std::string_view name, std::string_view definition,
                                            std::string& problem)
{
    StructureNode root;
    root.kind = StructureNode::Kind::Group;
    root.name = name;
    Words words{definition};
    if (!readElements(words, root, 0, problem))
        return std::nullopt;
    if (root.children.empty())
        return problem = "no segment", std::nullopt;
    return root;
}

// The tables of the dynamic programme, made the first time a message does
// not match: for each pair of states (the start and the positions) the
// fewest positions that must be put between them, and the first of them.
struct CompiledStructure::Recovery {
    std::size_t states = 0;
    std::vector<std::uint16_t> between; // states x states; Far: never
    std::vector<std::uint16_t> hop;     // the first step on such a way
    std::vector<std::uint16_t> toEnd;   // positions to put in to end the structure
    std::vector<std::uint16_t> endHop;
};

// One step of what the programme chose: segment at left out (position
// -1), or a required position put in before segment at (count: at the
// end), between state before and the position after (-1: the end).
struct CompiledStructure::Raw {
    std::size_t at = 0;
    int position = -1;
    int before = 0;
    int after = -1;
    bool used = false;
};

namespace {

std::size_t leaves(const StructureNode& node)
{
    if (node.kind == StructureNode::Kind::Segment || node.kind == StructureNode::Kind::Any)
        return 1;
    std::size_t count = 0;
    for (const StructureNode& child : node.children)
        count += leaves(child);
    return count;
}

} // namespace

// What a part of the structure begins and ends with, and whether it may be
// left out whole, as the Glushkov construction takes them.
struct CompiledStructure::Ends {
    bool nullable = true;
    Set first;
    Set last;
};

CompiledStructure::CompiledStructure(std::string_view name, std::string_view definition,
                                     const SegmentNumbers& numbers)
    : structureName(name)
{
    std::string problem;
    const std::optional<StructureNode> root = parseStructure(name, definition, problem);
    if (!root)
        return;
    const std::size_t states = leaves(*root) + 1;
    if ((states + 63) / 64 > MostWords)
        return;
    words = (states + 63) / 64;
    positions.resize(1);
    follows.assign(states * words, 0);
    const Ends whole = ends(*root, {}, true, numbers);
    std::copy(whole.first.begin(), whole.first.end(), follows.begin());
    accepting = whole.last;
    if (whole.nullable)
        accepting[0] |= 1;
    label();
}

// Positions may follow each other as the part has them: each that may
// begin a part after each that may end the one before, and, where the part
// repeats, its beginnings after its ends. Each position's label is its
// segment's number, -1 for *, -2 for a name no version defines (which no
// segment matches).
CompiledStructure::Ends CompiledStructure::ends(const StructureNode& node,
                                                const std::vector<int>& groups, bool root,
                                                const SegmentNumbers& numbers)
{
    Ends part{true, Set(words, 0), Set(words, 0)};
    const auto leaf = [&](const StructureNode& n) {
        const std::size_t p = positions.size();
        const int segment = n.kind == StructureNode::Kind::Any ? -1 : std::max(-2, numbers(n.name));
        positions.push_back({segment, groups});
        part.first[p / 64] |= std::uint64_t(1) << (p % 64);
        part.last[p / 64] |= std::uint64_t(1) << (p % 64);
        part.nullable = false;
    };
    const auto followedBy = [&](const Set& ends, const Set& first) {
        forEachBit(ends.data(), words, [&](int l) {
            for (std::size_t w = 0; w < words; ++w)
                follows[std::size_t(l) * words + w] |= first[w];
        });
    };
    if (node.kind == StructureNode::Kind::Segment || node.kind == StructureNode::Kind::Any) {
        leaf(node);
    } else if (node.kind == StructureNode::Kind::Choice) {
        for (const StructureNode& child : node.children)
            leaf(child);
    } else {
        std::vector<int> inner = groups;
        if (!root) {
            inner.push_back(int(groupNames.size()));
            groupNames.push_back(node.name);
        }
        for (const StructureNode& child : node.children) {
            const Ends next = ends(child, inner, false, numbers);
            followedBy(part.last, next.first);
            if (part.nullable)
                add(part.first, next.first);
            if (!next.nullable)
                std::fill(part.last.begin(), part.last.end(), 0);
            add(part.last, next.last);
            part.nullable = part.nullable && next.nullable;
        }
    }
    if (node.repeats)
        followedBy(part.last, part.first);
    part.nullable = part.nullable || node.optional;
    return part;
}

CompiledStructure::~CompiledStructure() = default;

// The sets of positions each segment number may stand at, * among them.
void CompiledStructure::label()
{
    anyMask.assign(words, 0);
    int highest = -1;
    for (const Position& p : positions)
        highest = std::max(highest, p.segment);
    localOf.assign(std::size_t(highest + 1), -1);
    std::int16_t labelCount = 0;
    for (std::size_t p = 1; p < positions.size(); ++p) {
        const int segment = positions[p].segment;
        if (segment == -1)
            anyMask[p / 64] |= std::uint64_t(1) << (p % 64);
        else if (segment >= 0 && localOf[std::size_t(segment)] < 0)
            localOf[std::size_t(segment)] = labelCount++;
    }
    // The last set: a segment the structure has no place of its own for.
    labels.assign(std::size_t(labelCount + 1) * words, 0);
    for (std::size_t l = 0; l <= std::size_t(labelCount); ++l)
        std::copy(anyMask.begin(), anyMask.end(), labels.begin() + std::ptrdiff_t(l * words));
    for (std::size_t p = 1; p < positions.size(); ++p)
        if (const int segment = positions[p].segment; segment >= 0)
            labels[std::size_t(localOf[std::size_t(segment)]) * words + p / 64] |= std::uint64_t(1)
                                                                                   << (p % 64);
    for (std::int16_t& local : localOf)
        if (local < 0)
            local = labelCount;
}

const std::uint64_t* CompiledStructure::candidates(int segment) const
{
    const std::size_t none = labels.size() / words - 1;
    const std::size_t local = segment >= 0 && std::size_t(segment) < localOf.size()
                                  ? std::size_t(localOf[std::size_t(segment)])
                                  : none;
    return &labels[local * words];
}

bool CompiledStructure::holds(int segment) const
{
    if (!readable())
        return false;
    const std::uint64_t* set = candidates(segment);
    return std::any_of(set, set + words, [](std::uint64_t w) { return w != 0; });
}

// The segments walked over the positions they may be at: true when they
// match the whole structure.
bool CompiledStructure::walk(const int* segments, std::size_t count) const
{
    std::uint64_t at[MostWords] = {1};
    std::uint64_t next[MostWords];
    for (std::size_t i = 0; i < count; ++i) {
        std::fill(next, next + words, 0);
        forEachBit(at, words, [&](int q) {
            const std::uint64_t* f = follow(q);
            for (std::size_t w = 0; w < words; ++w)
                next[w] |= f[w];
        });
        const std::uint64_t* allowed = candidates(segments[i]);
        std::uint64_t any = 0;
        for (std::size_t w = 0; w < words; ++w)
            any |= at[w] = next[w] & allowed[w];
        if (any == 0)
            return false;
    }
    for (std::size_t w = 0; w < words; ++w)
        if (at[w] & accepting[w])
            return true;
    return false;
}

void CompiledStructure::match(const int* segments, std::size_t count,
                              std::vector<StructureEvent>& events) const
{
    if (!readable() || walk(segments, count))
        return;
    std::vector<Raw> raw;
    recover(segments, count, raw);
    describe(segments, count, raw, events);
}

// Breadth first from each state over the positions that may follow: the
// fewest positions between two states, and to an end of the structure.
const CompiledStructure::Recovery& CompiledStructure::recovery() const
{
    std::call_once(recoveryMade, [this] {
        auto made = std::make_unique<Recovery>();
        const std::size_t states = made->states = positions.size();
        made->between.assign(states * states, Far);
        made->hop.assign(states * states, Far);
        made->toEnd.assign(states, Far);
        made->endHop.assign(states, Far);
        std::vector<int> queue;
        for (std::size_t from = 0; from < states; ++from) {
            std::uint16_t* between = &made->between[from * states];
            std::uint16_t* hop = &made->hop[from * states];
            queue.clear();
            forEachBit(follow(int(from)), words, [&](int p) {
                between[p] = 0;
                hop[p] = std::uint16_t(p);
                queue.push_back(p);
            });
            for (std::size_t next = 0; next < queue.size(); ++next) {
                const int q = queue[next];
                forEachBit(follow(q), words, [&](int p) {
                    if (between[p] != Far)
                        return;
                    between[p] = std::uint16_t(between[q] + 1);
                    hop[p] = hop[q];
                    queue.push_back(p);
                });
            }
            if (holdsBit(accepting.data(), from)) {
                made->toEnd[from] = 0;
                continue;
            }
            for (const int p : queue) // nearest first
                if (holdsBit(accepting.data(), std::size_t(p))) {
                    made->toEnd[from] = std::uint16_t(between[p] + 1);
                    made->endHop[from] = hop[p];
                    break;
                }
        }
        recoveryTables = std::move(made);
    });
    return *recoveryTables;
}

// The fewest changes that make the segments match, window by window, each
// window begun at the state the one before it ended in.
void CompiledStructure::recover(const int* segments, std::size_t count, std::vector<Raw>& raw) const
{
    int state = 0;
    std::size_t from = 0;
    do {
        const std::size_t to = std::min(count, from + Window);
        window(segments, from, to, state, to == count, raw);
        from = to;
    } while (from < count);
}

// The dynamic programme over segments [from, to): for each state, the
// fewest changes that bring the segments so far to it. A segment is left
// out (one change) or matched at a position it may stand at, after the
// required positions put in before it (one change each). Of two ways with
// as many changes, the one that puts in fewer is taken (a segment out of
// place is then one finding, its leaving out and its putting in), then the
// one that leaves out later segments, so that of two segments in the wrong
// order the later is the one out of place: a cost is the changes, then the
// positions put in, then the segments left out counted from the window's
// end. The window's changes go to raw in order; state becomes the state it
// ends in.
void CompiledStructure::window(const int* segments, std::size_t from, std::size_t to, int& state,
                               bool last, std::vector<Raw>& raw) const
{
    // Below 2^20 each: a window's segments' lateness (1024 of them) and
    // its positions put in (512 at most a segment).
    constexpr std::uint64_t Change = std::uint64_t(1) << 40;
    constexpr std::uint64_t PutIn = Change + (std::uint64_t(1) << 20);
    constexpr std::uint64_t Never = std::numeric_limits<std::uint64_t>::max() / 4;
    constexpr std::uint32_t Matched = 1u << 31;
    const Recovery& tables = recovery();
    const std::size_t states = tables.states;
    thread_local std::vector<std::uint64_t> cost, next;
    thread_local std::vector<std::uint32_t> back;
    cost.assign(states, Never);
    next.assign(states, Never);
    back.assign((to - from) * states, 0);
    cost[std::size_t(state)] = 0;
    for (std::size_t i = from; i < to; ++i) {
        std::uint32_t* chosen = &back[(i - from) * states];
        for (std::size_t q = 0; q < states; ++q) {
            next[q] = cost[q] == Never ? Never : cost[q] + Change + (to - i);
            chosen[q] = std::uint32_t(q);
        }
        forEachBit(candidates(segments[i]), words, [&](int p) {
            std::uint64_t best = Never;
            std::size_t by = 0;
            for (std::size_t q = 0; q < states; ++q) {
                const std::uint16_t between = tables.between[q * states + std::size_t(p)];
                if (cost[q] != Never && between != Far && cost[q] + between * PutIn < best) {
                    best = cost[q] + between * PutIn;
                    by = q;
                }
            }
            if (best <= next[std::size_t(p)]) {
                next[std::size_t(p)] = best;
                chosen[p] = std::uint32_t(by) | Matched;
            }
        });
        std::swap(cost, next);
    }
    // The end: fewest changes, then (the end of the structure to come) the
    // fewest put in after the last segment.
    std::size_t end = 0;
    std::uint64_t least = Never;
    for (std::size_t q = 0; q < states; ++q) {
        const std::uint64_t toEnd = last ? tables.toEnd[q] : 0;
        const std::uint64_t total = cost[q] + toEnd * PutIn;
        if (cost[q] != Never && toEnd != Far
            && (total < least || (total == least && toEnd < (last ? tables.toEnd[end] : 0)))) {
            least = total;
            end = q;
        }
    }
    trace(from, to, end, back, raw);
    if (last)
        for (std::size_t x = end; !holdsBit(accepting.data(), x); x = tables.endHop[x])
            raw.push_back({to, int(tables.endHop[x]), int(x), -1, false});
    state = int(end);
}

// The window's changes, back from the state it ends in, put in order.
void CompiledStructure::trace(std::size_t from, std::size_t to, std::size_t end,
                              const std::vector<std::uint32_t>& back, std::vector<Raw>& raw) const
{
    constexpr std::uint32_t Matched = 1u << 31;
    const Recovery& tables = recovery();
    const std::size_t states = tables.states;
    const std::size_t first = raw.size();
    std::vector<Raw> put;
    std::size_t q = end;
    for (std::size_t i = to; i-- > from;) {
        const std::uint32_t step = back[(i - from) * states + q];
        if (!(step & Matched)) {
            raw.push_back({i, -1, 0, -1, false});
            continue;
        }
        const std::size_t before = step & ~Matched;
        put.clear();
        for (std::size_t x = tables.hop[before * states + q]; x != q;
             x = tables.hop[x * states + q])
            put.push_back({i, int(x), int(before), int(q), false});
        raw.insert(raw.end(), put.rbegin(), put.rend());
        q = before;
    }
    std::reverse(raw.begin() + std::ptrdiff_t(first), raw.end());
}

// The outermost group of a position put in that neither the state before
// it nor the position after it lies in: a group missing whole; -1 when
// there is none.
int CompiledStructure::groupMissing(int position, int before, int after) const
{
    const auto within = [&](int state, int group) {
        if (state <= 0)
            return false;
        const std::vector<int>& groups = positions[std::size_t(state)].groups;
        return std::find(groups.begin(), groups.end(), group) != groups.end();
    };
    for (const int group : positions[std::size_t(position)].groups)
        if (!within(before, group) && !within(after, group))
            return group;
    return -1;
}

// A segment left out and a required one of the same name put in are one
// segment out of place: one event, at the segment, which says where it
// belonged. Each put in is paired with the first left out of its name not
// yet paired, found through the left out sorted by name.
void CompiledStructure::pairOutOfPlace(const int* segments, std::vector<Raw>& raw,
                                       std::vector<StructureEvent>& events) const
{
    std::vector<std::pair<int, std::size_t>> out; // name, index in raw
    for (std::size_t k = 0; k < raw.size(); ++k)
        if (raw[k].position < 0)
            out.emplace_back(segments[raw[k].at], k);
    std::sort(out.begin(), out.end());
    std::vector<std::size_t> taken(out.size(), 0); // by the first of each name: how many paired
    for (Raw& put : raw) {
        const int segment = put.position < 0 ? -1 : positions[std::size_t(put.position)].segment;
        if (segment < 0)
            continue;
        const auto first =
            std::lower_bound(out.begin(), out.end(), std::pair(segment, std::size_t(0)));
        const std::size_t at = std::size_t(first - out.begin());
        const std::size_t next = at + (at < out.size() ? taken[at] : 0);
        if (next >= out.size() || out[next].first != segment)
            continue;
        ++taken[at];
        Raw& left = raw[out[next].second];
        left.used = put.used = true;
        events.push_back(
            {StructureEvent::Kind::OutOfPlace, left.at, segment, {}, std::ptrdiff_t(put.at)});
    }
}

// The changes as events: segments out of place (pairOutOfPlace), then each
// left out alone, and each put in; positions put in one after the other
// within a group missing whole are one event, the group's.
void CompiledStructure::describe(const int* segments, std::size_t count, std::vector<Raw>& raw,
                                 std::vector<StructureEvent>& events) const
{
    const std::size_t begin = events.size();
    pairOutOfPlace(segments, raw, events);
    // For each segment, the one kept last before it (count: none).
    std::vector<char> left(count, 0);
    for (const Raw& r : raw)
        if (r.position < 0)
            left[r.at] = 1;
    std::vector<std::size_t> keptBefore(count, count);
    for (std::size_t i = 1; i < count; ++i)
        keptBefore[i] = left[i - 1] ? keptBefore[i - 1] : i - 1;
    int lastGroup = -1;
    std::size_t lastAt = count + 1;
    for (const Raw& r : raw) {
        if (r.used)
            continue;
        if (r.position >= 0) {
            const int group = groupMissing(r.position, r.before, r.after);
            if (group >= 0 && group == lastGroup && r.at == lastAt)
                continue;
            lastGroup = group;
            lastAt = r.at;
            events.push_back({StructureEvent::Kind::Missing, r.at,
                              positions[std::size_t(r.position)].segment,
                              group < 0 ? std::string() : groupNames[std::size_t(group)], -1});
            continue;
        }
        lastGroup = -1;
        const std::size_t kept = keptBefore[r.at];
        const bool again = kept < count && segments[kept] == segments[r.at];
        events.push_back({!holds(segments[r.at]) ? StructureEvent::Kind::NotInStructure
                          : again                ? StructureEvent::Kind::Repeated
                                                 : StructureEvent::Kind::OutOfPlace,
                          r.at,
                          segments[r.at],
                          {},
                          -1});
    }
    // In the order of the segments; what is missing before a segment first.
    std::stable_sort(events.begin() + std::ptrdiff_t(begin), events.end(),
                     [](const StructureEvent& a, const StructureEvent& b) {
                         const bool aMissing = a.kind == StructureEvent::Kind::Missing;
                         const bool bMissing = b.kind == StructureEvent::Kind::Missing;
                         return a.at != b.at ? a.at < b.at : aMissing && !bMissing;
                     });
}
