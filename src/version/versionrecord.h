#pragma once

// The program's version record: a tree of named nodes, each with a value,
// written at build time and carried inside the program. The layout, all
// numbers little-endian, every node starting on a 4-byte boundary:
//
//   u16 length        bytes of the node with its children
//   u16 valueLength   bytes of the value
//   u16 type          0 binary, 1 text (NUL-terminated 8-bit characters)
//   key               8-bit characters and a NUL, padded to 4 bytes
//   value             valueLength bytes, padded to 4 bytes
//   children          nodes, up to length
//
// The root "VS_VERSION_INFO" holds the fixed numeric part; its children are
// "StringFileInfo" with one string table per translation, and "VarFileInfo"
// with "Translation", a list of (language, code page) pairs of u16.
// Standard library only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace versionrecord {

struct FixedInfo {
    std::uint16_t fileVersion[4] = {0, 0, 0, 0};
    std::uint16_t productVersion[4] = {0, 0, 0, 0};
    std::uint32_t flagsMask = 0x3F;
    std::uint32_t flags = 0;
    std::uint32_t os = 0x4;
    std::uint32_t fileType = 0x1;
    std::uint32_t fileSubtype = 0;
};

struct Content {
    FixedInfo fixed;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    // The string table's name, eight hexadecimal digits, and its keys and
    // values in stored order.
    std::string tableName;
    std::vector<std::pair<std::string, std::string>> strings;
};

// The record's bytes. A record larger than 64 KiB cannot be built: empty.
std::string build(const Content& content);

// The value that a path names: "\" for the root's value, otherwise the node
// keys from the root down, each after a backslash, matched without regard to
// case. Nothing when the path names no node or the record is malformed.
std::optional<std::string_view> query(std::string_view record, std::string_view path);

// The string table of the record's first translation, the only one the
// programs read: named by language and code page as eight lowercase
// hexadecimal digits.
class FirstTable {
public:
    // Nothing when the record is malformed or lists no translation.
    static std::optional<FirstTable> of(std::string_view record);

    const std::string& name() const { return tableName; }
    // A string's value up to its NUL; nothing when the table lacks the key.
    std::optional<std::string> stringFor(std::string_view key) const;

private:
    FirstTable(std::string_view record, std::string tableName)
        : record(record)
        , tableName(std::move(tableName))
    {
    }
    std::string_view record;
    std::string tableName;
};

// Parses "1.0.0.0" into four numbers; nothing when it is not four numbers
// from 0 to 65535.
std::optional<std::vector<std::uint16_t>> parseVersion(std::string_view text);

} // namespace versionrecord
