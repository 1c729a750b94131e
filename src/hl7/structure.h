#pragma once

// A message structure of HL7 v2, "MSH [{SFT}] EVN PID [PD1] ... PV1", read
// into a tree and compiled once into what a message's segments are matched
// against: which segments are missing, which stand out of place, which
// repeat where they may not. Standard library only.
//
// The definition's words are those of tools/hl7-definitions.js: SEG
// required, [SEG] optional, {SEG} repeating, [{SEG}] both; a group NAME(
// ... ) in the same brackets; a choice of one segment among several
// <A|B|C>; * any segment.
//
// The structure compiles into its positions (each segment, each segment
// of a choice, each * of the definition) and, for each position, the
// positions that may follow it (a Glushkov automaton). A message that
// matches is walked once, one step a segment over the set of positions it
// may be at (one word or two of bits: a structure has a hundred positions
// at most): no backtracking, whatever the segments. Only a message that
// does not match pays for the finding of what is wrong: the fewest changes
// (segments left out, required segments put in) that make it match, by a
// dynamic programme over the positions, in windows of segments, so that
// its cost is the segments' count times the positions' squared at worst,
// and its memory bounded by a window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StructureNode {
    enum class Kind { Segment, Group, Choice, Any };
    Kind kind = Kind::Segment;
    std::string name; // a segment's or a group's (the whole structure: its own)
    bool optional = false;
    bool repeats = false;
    std::vector<StructureNode> children; // a group's elements, a choice's segments
};

// The tree of a definition; nothing, and problem says why, when its words
// do not read so.
std::optional<StructureNode> parseStructure(std::string_view name, std::string_view definition,
                                            std::string& problem);

// What a message's segments do not match, each segment named by its index
// among those matched.
struct StructureEvent {
    enum class Kind {
        Missing,        // a required segment (or group) that is not there, before segment at
        OutOfPlace,     // segment at has no place where it stands
        Repeated,       // segment at repeats the one before it, which may not repeat
        NotInStructure, // segment at is none of the structure's
    };
    Kind kind = Kind::Missing;
    std::size_t at = 0;
    // Missing: the segment's number (a group's: its first required one);
    // -1 for any segment (*).
    int segment = -1;
    std::string group; // Missing: the group's name; empty for a segment
    // OutOfPlace: where it belonged, before segment expected; -1 when the
    // structure has no place for it near.
    std::ptrdiff_t expected = -1;
};

class CompiledStructure {
public:
    // The segment number of a name (as Definitions gives them, from 0),
    // -1 for a name no version defines.
    using SegmentNumbers = std::function<int(std::string_view)>;

    CompiledStructure(std::string_view name, std::string_view definition,
                      const SegmentNumbers& numbers);
    ~CompiledStructure();
    CompiledStructure(const CompiledStructure&) = delete;
    CompiledStructure& operator=(const CompiledStructure&) = delete;

    const std::string& name() const { return structureName; }
    // The definition read, and is matched; false: nothing is found of it.
    bool readable() const { return words > 0; }
    // Whether a segment of that number has a place in the structure (or *
    // stands for it).
    bool holds(int segment) const;

    // The events of the segments (their numbers, in order) against the
    // structure, appended to events in the order of the segments; none
    // when they match.
    void match(const int* segments, std::size_t count, std::vector<StructureEvent>& events) const;

private:
    struct Position {
        int segment = -1;        // -1: *
        std::vector<int> groups; // the groups it lies in, outermost first
    };
    struct Ends;
    struct Recovery;
    struct Raw;

    const std::uint64_t* follow(int position) const
    {
        return &follows[std::size_t(position) * words];
    }
    const std::uint64_t* candidates(int segment) const;
    Ends ends(const StructureNode& node, const std::vector<int>& groups, bool root,
              const SegmentNumbers& numbers);
    void label();
    bool walk(const int* segments, std::size_t count) const;
    const Recovery& recovery() const;
    void recover(const int* segments, std::size_t count, std::vector<Raw>& raw) const;
    void window(const int* segments, std::size_t from, std::size_t to, int& state, bool last,
                std::vector<Raw>& raw) const;
    void trace(std::size_t from, std::size_t to, std::size_t end,
               const std::vector<std::uint32_t>& back, std::vector<Raw>& raw) const;
    void pairOutOfPlace(const int* segments, std::vector<Raw>& raw,
                        std::vector<StructureEvent>& events) const;
    void describe(const int* segments, std::size_t count, std::vector<Raw>& raw,
                  std::vector<StructureEvent>& events) const;
    int groupMissing(int position, int before, int after) const;

    std::string structureName;
    std::size_t words = 0;               // 64-bit words of a set of positions (and the start, 0)
    std::vector<Position> positions;     // [0] the start
    std::vector<std::string> groupNames; // by number
    std::vector<std::uint64_t> follows;  // positions.size() sets
    std::vector<std::uint64_t> accepting;
    std::vector<std::uint64_t> labels; // a set of positions by label (localOf), the last empty
    std::vector<std::int16_t> localOf; // segment number to label; labels.size()/words - 1: none
    std::vector<std::uint64_t> anyMask;
    mutable std::once_flag recoveryMade;
    mutable std::unique_ptr<Recovery> recoveryTables;
};
