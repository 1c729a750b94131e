// The de-identification of one message (deidentify.h): each rule's values
// found in one reading of the message, their replacements made from the
// keyed hash, the edits written from the last to the first so that every
// byte not edited stays, then the segments removed, then the free text.

#include "deidentify.h"

#include "escapes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// One edit of the message's bytes: [at, at + size) becomes raw.
struct Edit {
    std::size_t at = 0;
    std::size_t size = 0;
    std::string raw;
};

// ASCII's capital, without the locale's call: a search compares every byte.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where needle stands in haystack, ASCII case ignored; npos when nowhere.
std::size_t findFolded(std::string_view haystack, std::string_view needle, std::size_t from = 0)
{
    if (needle.empty() || needle.size() > haystack.size())
        return std::string_view::npos;
    for (std::size_t at = from; at + needle.size() <= haystack.size(); ++at) {
        if (upper(haystack[at]) != upper(needle[0]))
            continue;
        std::size_t n = 1;
        while (n < needle.size() && upper(haystack[at + n]) == upper(needle[n]))
            ++n;
        if (n == needle.size())
            return at;
    }
    return std::string_view::npos;
}

// The name written in the original's case: all capitals, or capitalised.
std::string inCaseOf(std::string_view picked, std::string_view original)
{
    std::string out(picked);
    const bool lower =
        std::any_of(original.begin(), original.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (lower)
        for (std::size_t i = 1; i < out.size(); ++i)
            if (out[i - 1] != ' ' && out[i - 1] != '-')
                out[i] = char(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

bool isSegmentNamed(std::string_view name, std::string_view glob)
{
    // '*' any run, '?' one character; on a mismatch the last '*' takes one
    // more character, so that no glob costs more than name times glob.
    std::size_t n = 0;
    std::size_t g = 0;
    std::size_t star = std::string_view::npos;
    std::size_t from = 0;
    while (n < name.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == name[n])) {
            ++n;
            ++g;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            from = n;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            n = ++from;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

// The original's shape with bytes' own characters: a digit for a digit
// (the first 2 to 9 for a phone, 9 for an SSN, a number never issued), a
// letter for a letter of the same case, any other character kept.
std::string shapedLike(std::string_view of, std::string_view bytes, char firstDigit)
{
    std::string out(of);
    bool first = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[(i + 3) % bytes.size()]);
        if (isDigit(out[i])) {
            out[i] = first && firstDigit == '9'   ? '9'
                     : first && firstDigit == '2' ? char('2' + b % 8)
                                                  : char('0' + b % 10);
            first = false;
        } else if (out[i] >= 'A' && out[i] <= 'Z') {
            out[i] = char('A' + b % 26);
        } else if (out[i] >= 'a' && out[i] <= 'z') {
            out[i] = char('a' + b % 26);
        }
    }
    return out;
}

std::size_t offsetIn(std::string_view whole, std::string_view part)
{
    return std::size_t(part.data() - whole.data());
}

} // namespace

Deidentifier::Deidentifier(const DeidRules& rules, const KeyedHash& hash, int dateShiftMax)
    : rules(rules)
    , hash(hash)
    , dateShiftMax(std::max(dateShiftMax, 0))
{
}

void Deidentifier::digest(std::string_view domain, std::string_view value, unsigned char out[32])
{
    std::string input;
    input.reserve(domain.size() + 1 + value.size());
    input.append(domain).append(1, '\0').append(value);
    auto [it, added] = macCache.try_emplace(input);
    if (added) {
        unsigned char mac[32];
        hash.mac(input, mac);
        it->second.assign(reinterpret_cast<const char*>(mac), 32);
    }
    std::memcpy(out, it->second.data(), 32);
}

struct Deidentifier::Target {
    const DeidRule* rule = nullptr;
    int occurrence = 1;
    int repetition = 1;
    FieldValue value;
};

std::string Deidentifier::bytesOf(std::string_view domain, std::string_view value, std::size_t n,
                                  int attempt)
{
    std::string out;
    out.reserve(n + 32);
    std::string named(domain);
    named += '#';
    named += std::to_string(attempt);
    const std::size_t base = named.size();
    for (int block = 0; out.size() < n; ++block) {
        named.resize(base);
        named += '.';
        named += std::to_string(block);
        unsigned char mac[32];
        digest(named, value, mac);
        out.append(reinterpret_cast<const char*>(mac), 32);
    }
    out.resize(n);
    return out;
}

std::string Deidentifier::hashed(std::string_view original)
{
    return makeHash(original, 0);
}

std::string Deidentifier::makeHash(std::string_view original, int attempt)
{
    // Digits stay digits (a number field stays a number); otherwise capital
    // letters and digits.
    static constexpr std::string_view Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const bool digits = std::all_of(original.begin(), original.end(), isDigit);
    const std::string bytes = bytesOf("hash", original, original.size(), attempt);
    std::string out;
    out.reserve(original.size());
    for (unsigned char b : bytes)
        out += Alphabet[b % (digits ? 10 : Alphabet.size())];
    return out;
}

std::string Deidentifier::surrogate(SurrogateKind kind, std::string_view original)
{
    for (int attempt = 0; attempt < 16; ++attempt)
        if (std::string made = makeSurrogate(kind, original, attempt); clear(made, original))
            return made;
    return makeSurrogate(kind, original, 16);
}

bool Deidentifier::clear(std::string_view made, std::string_view original) const
{
    if (made.size() == original.size() && findFolded(made, original) == 0 && !made.empty())
        return false;
    for (const std::string& value : avoid)
        if (findFolded(made, value) != std::string_view::npos)
            return false;
    return true;
}

std::string Deidentifier::makeSurrogate(SurrogateKind kind, std::string_view original, int attempt)
{
    const std::string bytes =
        bytesOf("surrogate", original, std::max<std::size_t>(original.size(), 8), attempt);
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[i % bytes.size()]);
    };
    const auto pick = [&](SurrogateKind list) {
        const std::vector<std::string_view>& names = surrogateList(list);
        const std::size_t n = (std::size_t(at(0)) << 16 | std::size_t(at(1)) << 8 | at(2));
        return names.empty() ? std::string_view("X") : names[n % names.size()];
    };
    const auto shaped = [&](std::string_view of, char firstDigit) {
        return shapedLike(of, bytes, firstDigit);
    };
    switch (kind) {
    case SurrogateKind::Name:
    case SurrogateKind::FamilyName:
        return inCaseOf(pick(SurrogateKind::FamilyName), original);
    case SurrogateKind::GivenName:
        return inCaseOf(pick(SurrogateKind::GivenName), original);
    case SurrogateKind::City:
        return inCaseOf(pick(SurrogateKind::City), original);
    case SurrogateKind::Street: {
        std::size_t number = 0;
        while (number < original.size() && isDigit(original[number]))
            ++number;
        std::string out = shaped(original.substr(0, number), '2');
        if (number > 0)
            out += ' ';
        return out + inCaseOf(pick(SurrogateKind::Street), original.substr(number));
    }
    case SurrogateKind::Phone:
        return shaped(original, '2');
    case SurrogateKind::Ssn:
        return shaped(original, '9');
    case SurrogateKind::Id:
        return shaped(original, '0');
    case SurrogateKind::Email: {
        std::string out =
            std::string(pick(SurrogateKind::GivenName)) + "."
            + std::string(surrogateList(
                SurrogateKind::FamilyName)[at(5) % surrogateList(SurrogateKind::FamilyName).size()])
            + "@example.com";
        for (char& c : out)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    }
    return {};
}

int Deidentifier::dateOffset(std::string_view patientId)
{
    if (dateShiftMax == 0)
        return 0;
    const std::string bytes = bytesOf("date-offset", patientId, 4);
    std::uint32_t v = 0;
    for (unsigned char b : bytes)
        v = v << 8 | b;
    const std::uint32_t max = std::uint32_t(dateShiftMax);
    v %= 2 * max;
    // From -max to -1 and from 1 to max: never no shift at all.
    return v < max ? -int(v) - 1 : int(v - max) + 1;
}

std::string Deidentifier::replacementFor(const DeidRule& rule, SurrogateKind kind,
                                         std::string_view original, int offset, bool& changed)
{
    changed = true;
    switch (rule.action) {
    case DeidAction::Remove:
        return {};
    case DeidAction::Fixed:
        return rule.text;
    case DeidAction::Surrogate:
        return surrogate(kind, original);
    case DeidAction::Hash:
        for (int attempt = 0; attempt < 16; ++attempt)
            if (std::string made = makeHash(original, attempt); clear(made, original))
                return made;
        return makeHash(original, 16);
    case DeidAction::ShiftDate:
        if (std::string moved = shiftDate(original, offset); !moved.empty())
            return moved;
        break;
    case DeidAction::YearOnly:
        if (original.size() > 4 && std::all_of(original.begin(), original.begin() + 4, isDigit))
            return std::string(original.substr(0, 4));
        break;
    case DeidAction::Zip3: {
        if (original.size() < 3 || !std::all_of(original.begin(), original.begin() + 3, isDigit))
            return {}; // no US ZIP: nothing of it kept
        const std::string_view area = original.substr(0, 3);
        if (smallZipArea(area))
            return "000";
        if (area.size() == original.size())
            break;
        return std::string(area);
    }
    case DeidAction::Age90: {
        std::size_t digits = 0;
        while (digits < original.size() && isDigit(original[digits]))
            ++digits;
        if (digits > 0 && (digits > 2 || std::stoi(std::string(original.substr(0, digits))) > 89))
            return "90" + std::string(original.substr(digits));
        break;
    }
    case DeidAction::Keep:
        break;
    }
    changed = false;
    return std::string(original);
}

bool Deidentifier::accept(std::size_t at, std::size_t size, std::string raw)
{
    // The first rule to reach a byte decides it: an edit that overlaps one
    // taken already is left out.
    auto next = accepted.lower_bound(at);
    if (next != accepted.end() && next->first < at + size)
        return false;
    if (next != accepted.begin() && std::prev(next)->second.first > at)
        return false;
    accepted.emplace(at, std::make_pair(at + size, std::move(raw)));
    return true;
}

namespace {

// The parts of a raw value split by sep: each part's offset in raw and
// its bytes.
std::vector<std::pair<std::size_t, std::string_view>> partsOf(std::string_view raw, char sep)
{
    std::vector<std::pair<std::size_t, std::string_view>> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(raw.find(sep, begin), raw.size());
        parts.emplace_back(begin, raw.substr(begin, end - begin));
        if (end == raw.size())
            return parts;
        begin = end + 1;
    }
}

// A leaf an action reads: where it stands in the message, its bytes, and
// the kind of surrogate it gets.
struct Leaf {
    std::size_t at;
    std::string_view raw;
    SurrogateKind kind;
};

// The leaves an action reads of a value at at: its first component's first
// subcomponent, or for a name the family, given and middle names.
std::vector<Leaf> leavesRead(const DeidRule& rule, std::string_view raw, std::size_t at,
                             const Separators& marks)
{
    std::vector<Leaf> leaves;
    const auto components = partsOf(raw, marks.component);
    const bool name = rule.action == DeidAction::Surrogate && rule.kind == SurrogateKind::Name;
    for (std::size_t c = 0; c < components.size() && c < (name ? 3u : 1u); ++c) {
        const auto leaf = partsOf(components[c].second, marks.subcomponent).front();
        const SurrogateKind kind = !name    ? rule.kind
                                   : c == 0 ? SurrogateKind::FamilyName
                                            : SurrogateKind::GivenName;
        if (!leaf.second.empty())
            leaves.push_back({at + components[c].first + leaf.first, leaf.second, kind});
    }
    return leaves;
}

bool isCheckScheme(std::string_view scheme)
{
    return scheme == "M10" || scheme == "M11" || scheme == "ISO";
}

} // namespace

// The edits of one value a rule chose: the whole value (remove, fixed,
// keep), or its leaves that the action reads (the first component of a
// value with components; family, given and middle name for a name), with a
// CX's check digit made again for its new ID.
void Deidentifier::edits(const MessageView& view, const Target& target, int offset)
{
    const DeidRule& rule = *target.rule;
    const Separators& marks = view.separators();
    const std::string_view raw = target.value.raw;
    const std::size_t at = offsetIn(view.bytes(), raw);
    const std::string& path = rule.pathText;
    DeidCounts& counts = perPath[path];
    const auto remember = [&](std::string_view rawLeaf, const std::string& replacement) {
        std::string text = unescaped(rawLeaf, marks);
        if (text.size() >= 4)
            originals.push_back({std::move(text), replacement.empty() ? "***" : replacement, path});
    };
    if (rule.action == DeidAction::Keep) {
        accept(at, raw.size(), std::string(raw));
        return;
    }
    if (rule.action == DeidAction::Remove || rule.action == DeidAction::Fixed) {
        const std::string replacement = rule.action == DeidAction::Fixed ? rule.text : "";
        if (!accept(at, raw.size(), escaped(replacement, marks)))
            return;
        for (const auto& component : partsOf(raw, marks.component))
            for (const auto& leaf : partsOf(component.second, marks.subcomponent))
                remember(leaf.second, replacement);
        ++(rule.action == DeidAction::Remove ? counts.removed : counts.replaced);
        return;
    }
    const std::vector<Leaf> leaves = leavesRead(rule, raw, at, marks);
    bool any = false;
    std::string newId;
    for (const Leaf& leaf : leaves) {
        bool changed = false;
        const std::string original = unescaped(leaf.raw, marks);
        const std::string made = replacementFor(rule, leaf.kind, original, offset, changed);
        if (!changed || !accept(leaf.at, leaf.raw.size(), escaped(made, marks)))
            continue;
        any = true;
        if (leaf.at == at)
            newId = made;
        if (rule.action != DeidAction::ShiftDate)
            remember(leaf.raw, made.empty() ? std::string() : made);
        if (rule.action == DeidAction::ShiftDate)
            ++counts.shifted;
        else if (made.empty())
            ++counts.removed;
        else
            ++counts.replaced;
    }
    if (any
        && (rule.action == DeidAction::Hash
            || (rule.action == DeidAction::Surrogate && rule.kind == SurrogateKind::Id)))
        recomputeCheckDigit(view, target, newId);
}

// A CX whose ID was made again: its check digit (CX-2) for the new ID by
// the scheme CX-3 names, when that is M10, M11 or ISO.
void Deidentifier::recomputeCheckDigit(const MessageView& view, const Target& target,
                                       const std::string& newId)
{
    const FieldPath& path = target.rule->path;
    if (path.component > 1 || path.subcomponent > 0 || newId.empty())
        return;
    FieldPath whole;
    whole.segment = path.segment;
    whole.occurrence = target.occurrence;
    whole.field = path.field;
    whole.repetition = target.repetition;
    const FieldValue repetition = view.at(whole);
    const Separators& marks = view.separators();
    const auto components = partsOf(repetition.raw, marks.component);
    if (components.size() < 3 || components[1].second.empty()
        || !isCheckScheme(components[2].second))
        return;
    const int digit = checkDigit(newId, components[2].second);
    if (digit < 0)
        return;
    const std::string written(1, digit == 10 ? 'X' : char('0' + digit));
    accept(offsetIn(view.bytes(), repetition.raw) + components[1].first,
           components[1].second.size(), written);
}

// The segments removed, the header never: each an edit taken before any
// field's, so that no value in them is edited.
void Deidentifier::removeSegments(const MessageView& view)
{
    for (const MessageView::Segment& segment : view.segments()) {
        const DeidRule* decides = nullptr;
        for (std::size_t n = 0; n < holding.size(); ++n)
            if (const DeidRule& rule = rules.list()[n];
                holding[n] && !rule.segmentGlob.empty()
                && isSegmentNamed(segment.name(), rule.segmentGlob))
                decides = &rule;
        // A header's name is its first three bytes, whatever its separator
        // (MSHS... names M by its separator S).
        if (decides && decides->action == DeidAction::Remove
            && segment.text.substr(0, 3) != "MSH") {
            const std::size_t at = offsetIn(view.bytes(), segment.text);
            accept(at, segment.text.size() + segment.lineBreak.size(), std::string());
        }
    }
}

bool Deidentifier::apply(std::string& message, std::string& problem)
{
    std::optional<MessageView> read = MessageView::read(message, problem);
    if (!read)
        return false;
    const MessageView& view = *read;
    macCache.clear();
    originals.clear();
    avoid.clear();
    accepted.clear();
    ++messages;
    FieldPath patient;
    patient.segment = "PID";
    patient.field = 3;
    patient.component = 1;
    const int offset = dateOffset(view.text(patient).value_or(std::string()));
    // Which rules' conditions hold for this message.
    holding.assign(rules.list().size(), false);
    for (std::size_t n = 0; n < holding.size(); ++n)
        holding[n] = allHold(rules.list()[n].conditions, view);
    removeSegments(view);
    std::vector<Target> targets;
    for (std::size_t n = 0; n < holding.size(); ++n) {
        const DeidRule& rule = rules.list()[n];
        if (!rule.segmentGlob.empty() || !holding[n])
            continue;
        view.forEachChosen(rule.path, nullptr, [&](const ChosenValue& chosen) {
            if (chosen.value.state == FieldValue::Present && !chosen.value.raw.empty())
                targets.push_back({&rule, chosen.occurrence, chosen.repetition, chosen.value});
            return true;
        });
    }
    // Every value the rules chose, so that no made-up value gives one away.
    for (const Target& target : targets)
        if (target.rule->action != DeidAction::Keep && target.rule->action != DeidAction::ShiftDate)
            if (std::string text = unescaped(target.value.raw, view.separators()); text.size() >= 4)
                for (const auto& component : partsOf(text, view.separators().component))
                    if (component.second.size() >= 4)
                        avoid.emplace_back(component.second);
    for (const Target& target : targets)
        edits(view, target, offset);
    for (auto it = accepted.rbegin(); it != accepted.rend(); ++it)
        message.replace(it->first, it->second.first - it->first, it->second.second);
    freeTextPass(message);
    return true;
}

bool Deidentifier::replaceInText(std::string& text, const Separators& marks)
{
    bool any = false;
    for (const Original& original : originals) {
        const std::string written = escaped(original.value, marks);
        const std::string replacement = escaped(original.replacement, marks);
        for (std::size_t at = findFolded(text, written); at != std::string::npos;
             at = findFolded(text, written, at + replacement.size())) {
            text.replace(at, written.size(), replacement);
            ++freeText;
            any = true;
        }
    }
    return any;
}

// The free text of the message (OBX-5 of a text type, a CWE's text, NTE-3),
// each original found there replaced; \.br\ parts its lines, and a name
// never holds one, so the lines are searched as they stand.
void Deidentifier::freeTextPass(std::string& message)
{
    if (originals.empty())
        return;
    // The longest first: a name within a longer one is not half replaced.
    std::stable_sort(originals.begin(), originals.end(), [](const Original& a, const Original& b) {
        return a.value.size() > b.value.size();
    });
    std::string problem;
    MessageView* view = &again; // its storage kept from message to message
    if (!again.reset(message, problem))
        return;
    std::vector<Edit> found;
    const auto search = [&](const FieldPath& path) {
        view->forEachChosen(path, nullptr, [&](const ChosenValue& chosen) {
            std::string text(chosen.value.raw);
            if (chosen.value.present() && replaceInText(text, view->separators()))
                found.push_back({offsetIn(view->bytes(), chosen.value.raw), chosen.value.raw.size(),
                                 std::move(text)});
            return true;
        });
    };
    static const std::vector<FieldPath> Texts = [] {
        std::vector<FieldPath> paths;
        std::string why;
        for (const char* text : {"OBX[2=TX]-5[*]", "OBX[2=FT]-5[*]", "OBX[2=ST]-5[*]",
                                 "OBX[2=CWE]-5[*].2", "NTE[*]-3[*]"})
            paths.push_back(*parseFieldPath(text, why, PathForm::Several));
        return paths;
    }();
    for (const FieldPath& path : Texts)
        search(path);
    std::sort(found.begin(), found.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    for (const Edit& edit : found)
        message.replace(edit.at, edit.size, edit.raw);
}

bool Deidentifier::clean(std::string_view text, const Separators& marks,
                         std::string* pathFound) const
{
    for (const Original& original : originals)
        if (findFolded(text, original.value) != std::string_view::npos
            || findFolded(text, escaped(original.value, marks)) != std::string_view::npos) {
            if (pathFound)
                *pathFound = original.path;
            return false;
        }
    return true;
}

std::string Deidentifier::reportJson() const
{
    const auto quoted = [](std::string_view text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (static_cast<unsigned char>(c) < 0x20)
                continue;
            out += c;
        }
        return out + "\"";
    };
    std::string out = "{\"messages\":" + std::to_string(messages) + ",\"paths\":{";
    bool first = true;
    for (const auto& [path, counts] : perPath) {
        if (!first)
            out += ',';
        first = false;
        out += quoted(path) + ":{\"removed\":" + std::to_string(counts.removed)
               + ",\"replaced\":" + std::to_string(counts.replaced)
               + ",\"shifted\":" + std::to_string(counts.shifted) + "}";
    }
    return out + "},\"freeText\":" + std::to_string(freeText) + "}";
}
