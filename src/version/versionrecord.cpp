/*
 * Serializes a tree of nodes into one string and finds values in such a string again without
 * building a tree. Writing appends each node's header, key and value, then its children, and fills
 * in the length afterwards; a length that does not fit 16 bits makes the whole build come back
 * empty. Reading goes down from the root one path key at a time, checking each node against its
 * parent's end, and returns views into the caller's bytes, which must outlive them.
 */
#include "versionrecord.h"

#include <charconv>
#include <cstdio>

namespace versionrecord {

namespace {

constexpr std::uint32_t FixedSignature = 0xFEEF04BD;
constexpr std::uint32_t FixedStructVersion = 0x00010000;

void putU16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void putU32(std::string& out, std::uint32_t v)
{
    putU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    putU16(out, static_cast<std::uint16_t>(v >> 16));
}

void pad(std::string& out)
{
    // Counts from the start of the whole string, so alignment holds because the root begins at
    // offset 0.
    while (out.size() % 4 != 0)
        out += '\0';
}

std::uint16_t getU16(std::string_view in, std::size_t at)
{
    // The casts keep bytes above 0x7F from being sign-extended: E4 04 gives 0x04E4. The caller
    // makes sure that both bytes exist.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at])
                                      | static_cast<unsigned char>(in[at + 1]) << 8);
}

// A node under construction; its length is filled in when it is finished.
class NodeWriter {
public:
    NodeWriter(std::string& out, std::string_view key, std::string_view value, bool text)
        : out(out)
        , start(out.size())
    {
        putU16(out, 0);
        // A value over 65535 bytes would wrap here, but its node is then too long as well and
        // sealLength() fails.
        putU16(out, static_cast<std::uint16_t>(value.size()));
        putU16(out, text ? 1 : 0);
        out.append(key);
        out += '\0';
        pad(out);
        out.append(value);
        pad(out);
    }
    bool sealLength()
    {
        // Everything appended since the start counts, padding included, so call this after the
        // last child and before the next sibling.
        const std::size_t length = out.size() - start;
        if (length > 0xFFFF)
            return false;
        out[start] = static_cast<char>(length & 0xFF);
        out[start + 1] = static_cast<char>(length >> 8);
        return true;
    }

private:
    std::string& out;
    // An offset, not a pointer: the string may reallocate as it grows.
    std::size_t start;
};

std::string textValue(std::string_view text)
{
    std::string value(text);
    // The NUL is part of the value and counts in its length.
    value += '\0';
    return value;
}

struct Node {
    std::string_view key;
    std::string_view value;
    // Rounded up, so it may lie past end when a node has no children; the loop in query() then
    // does not run.
    std::size_t childrenBegin;
    std::size_t end;
};

// Reads the node at offset within [offset, limit); nothing when malformed.
std::optional<Node> readNode(std::string_view record, std::size_t offset, std::size_t limit)
{
    if (offset + 6 > limit)
        return std::nullopt;
    const std::size_t length = getU16(record, offset);
    const std::size_t valueLength = getU16(record, offset + 2);
    if (length < 6 || offset + length > limit)
        return std::nullopt;
    const std::size_t end = offset + length;
    const std::size_t keyBegin = offset + 6;
    const std::size_t nul = record.find('\0', keyBegin);
    // The search runs to the end of the record, so a NUL found beyond this node is rejected here.
    if (nul == std::string_view::npos || nul >= end)
        return std::nullopt;
    // Rounds up to a multiple of 4. For the root, the 15-character key starts at 6 and its NUL is
    // at 21, so the value begins at 24.
    std::size_t valueBegin = (nul + 1 + 3) / 4 * 4;
    if (valueBegin + valueLength > end)
        return std::nullopt;
    const std::size_t childrenBegin = (valueBegin + valueLength + 3) / 4 * 4;
    return Node{record.substr(keyBegin, nul - keyBegin), record.substr(valueBegin, valueLength),
                childrenBegin, end};
}

bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, whatever the locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::string build(const Content& content)
{
    std::string fixed;
    putU32(fixed, FixedSignature);
    putU32(fixed, FixedStructVersion);
    const auto& f = content.fixed;
    putU32(fixed, std::uint32_t(f.fileVersion[0]) << 16 | f.fileVersion[1]);
    putU32(fixed, std::uint32_t(f.fileVersion[2]) << 16 | f.fileVersion[3]);
    putU32(fixed, std::uint32_t(f.productVersion[0]) << 16 | f.productVersion[1]);
    putU32(fixed, std::uint32_t(f.productVersion[2]) << 16 | f.productVersion[3]);
    putU32(fixed, f.flagsMask);
    putU32(fixed, f.flags);
    putU32(fixed, f.os);
    putU32(fixed, f.fileType);
    putU32(fixed, f.fileSubtype);
    putU32(fixed, 0); // date, most significant part
    putU32(fixed, 0); // date, least significant part

    std::string out;
    NodeWriter root(out, "VS_VERSION_INFO", fixed, false);
    {
        NodeWriter stringInfo(out, "StringFileInfo", {}, true);
        NodeWriter table(out, content.tableName, {}, true);
        for (const auto& [key, value] : content.strings) {
            NodeWriter entry(out, key, textValue(value), true);
            if (!entry.sealLength())
                return {};
        }
        // Both are closed before VarFileInfo is appended, or its bytes would count as theirs.
        if (!table.sealLength() || !stringInfo.sealLength())
            return {};
    }
    {
        NodeWriter varInfo(out, "VarFileInfo", {}, true);
        std::string pairs;
        for (const auto& [language, codePage] : content.translations) {
            putU16(pairs, language);
            putU16(pairs, codePage);
        }
        NodeWriter translation(out, "Translation", pairs, false);
        if (!translation.sealLength() || !varInfo.sealLength())
            return {};
    }
    if (!root.sealLength())
        return {};
    return out;
}

std::optional<std::string_view> query(std::string_view record, std::string_view path)
{
    std::optional<Node> node = readNode(record, 0, record.size());
    if (!node)
        return std::nullopt;
    std::size_t at = 0;
    while (at < path.size()) {
        // Separators are skipped, so a lone backslash leaves the root selected and its value is
        // returned.
        if (path[at] == '\\') {
            ++at;
            continue;
        }
        std::size_t next = path.find('\\', at);
        if (next == std::string_view::npos)
            next = path.size();
        const std::string_view key = path.substr(at, next - at);
        at = next;

        std::optional<Node> found;
        for (std::size_t child = node->childrenBegin; child < node->end;) {
            const std::optional<Node> candidate = readNode(record, child, node->end);
            // A broken sibling ahead of the match fails the whole query, since its length is
            // needed to find the next one.
            if (!candidate)
                return std::nullopt;
            if (sameKey(candidate->key, key)) {
                // With duplicate keys the first one wins.
                found = candidate;
                break;
            }
            // The next sibling starts on a 4-byte boundary: after an end of 90 comes 92. A
            // readable node has at least 6 bytes, so the loop moves on.
            child = (candidate->end + 3) / 4 * 4;
        }
        if (!found)
            return std::nullopt;
        node = found;
    }
    return node->value;
}

std::optional<std::vector<std::uint16_t>> parseVersion(std::string_view text)
{
    std::vector<std::uint16_t> parts;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (parts.size() < 4) {
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // Signs, spaces and empty parts fail to parse; 70000 parses but is over the 16-bit range.
        if (error != std::errc() || value > 0xFFFF)
            return std::nullopt;
        parts.push_back(static_cast<std::uint16_t>(value));
        at = next;
        if (parts.size() < 4) {
            if (at == end || *at != '.')
                return std::nullopt;
            ++at;
        }
    }
    // Rejects anything after the fourth number, as in 1.0.0.0.0.
    if (at != end)
        return std::nullopt;
    return parts;
}

std::optional<FirstTable> FirstTable::of(std::string_view record)
{
    // Only a record whose root can be read counts as one.
    if (!query(record, "\\"))
        return std::nullopt;
    const auto translation = query(record, "\\VarFileInfo\\Translation");
    // One pair takes four bytes; further pairs are ignored.
    if (!translation || translation->size() < 4)
        return std::nullopt;
    // Eight digits and the NUL: the pair 0x0409, 0x04E4 gives 040904e4, which query() matches to a
    // stored 040904E4.
    char name[9];
    std::snprintf(name, sizeof name, "%04x%04x", unsigned(getU16(*translation, 0)),
                  unsigned(getU16(*translation, 2)));
    // Whether that table exists is not checked here; if it does not, stringFor() finds nothing.
    return FirstTable(record, name);
}

std::optional<std::string> FirstTable::stringFor(std::string_view key) const
{
    const auto found = query(record, "\\StringFileInfo\\" + tableName + "\\" + std::string(key));
    if (!found)
        return std::nullopt;
    // Without a NUL, find() gives npos and the whole value is taken.
    return std::string(found->substr(0, found->find('\0')));
}

} // namespace versionrecord
