#pragma once

// Bytes that came where no frame was, gathered over one burst (what one
// turn of reading brought) and told in one line: the first ShownBytes as
// the reply box shows them, then how many more. A sender that streams
// garbage costs one short line a burst, never its garbage again. The bytes a
// capture file holds outside its frames are told the same way.

#include "messagereader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class StrayBytes {
public:
    static constexpr std::size_t ShownBytes = 256;

    void add(std::string_view bytes);
    // Bytes counted that another part did not keep (past the head it kept).
    void addUnseen(std::uint64_t more) { count += more; }
    bool empty() const { return count == 0; }
    // "N bytes WHERE skipped: <marks>", with "… (M more)" when cut.
    std::string text(std::string_view where) const;

private:
    std::string head;
    std::uint64_t count = 0;
};

// A capture's bytes outside its frames, as the message reader left them out:
// "N bytes outside a frame after message M skipped: <marks>".
std::string outsideText(const OutsideBytes& outside);
// The lines before a file's first MSH, as the reader left them out: "line
// 1 before the first MSH skipped: <marks>", or "lines 1 to 4 ... (3 lines),
// the first: <marks>".
std::string leadingText(const LeadingLines& leading);
// A message's lines that are no segment, and what became of them (fate:
// "left out", "sent all the same"): "message 2: line 5 is no segment, FATE:
// <marks>", or "message 2: 3 lines are no segment, the first line 5 and the last line 9, FATE; the
// first: <marks>".
std::string strayText(const StrayLines& strays, std::string_view fate);
