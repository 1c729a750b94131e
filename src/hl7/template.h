#pragma once

// A message template: an HL7 v2 message in which ${...} stands for a value,
// read once and prepared, then filled as often as needed. Standard library
// only.
//
// ${NAME} names a value the caller fills (each caller has its own names:
// now, control, seq, ...; a name listed with a trailing colon takes an
// argument, ${random:6}); ${PATH}, where the caller allows it, the value at
// a field path of another message. $$ is a dollar sign. Anything else after
// $ is refused when the template is read, with the line and column.
// Values are written in the template's own separators. A line that is a
// segment's slot alone (${QPD}) and fills in nothing leaves no line at all:
// an empty segment is no HL7. The template's own text is in the character
// set its MSH-18 names, or, where it names none, as its bytes show (UTF-8
// when they are well-formed UTF-8, else 8859/1), as every program chooses
// a message's set.

#include "separators.h"
#include "path.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TemplateSlot {
    enum Kind { Name, Path };
    Kind kind = Name;
    std::string name;     // for Name: "now", "data", ...
    std::string argument; // for a name with an argument: "6" of ${random:6}
    FieldPath path;       // for Path
};

// What a template may name.
struct TemplateNames {
    // Names as they are written, "now"; "random:" for a name that takes
    // an argument.
    std::vector<std::string> names;
    bool paths = false; // ${PATH} allowed
};

class MessageTemplate {
public:
    // The template from one message's text (segments ending in CR, as a
    // file's messages are read). Nothing, and problem says why (the line and
    // column), when it is no template of these names.
    static std::optional<MessageTemplate> parse(std::string_view message, const TemplateNames& names,
                                                std::string& problem);

    const Separators& separators() const { return marks; }
    // The set the template's MSH-18 names; empty when it names none (or it
    // is a value filled in, ${MSH-18}).
    const std::string& charset() const { return declared; }
    // The set its own text is in: charset(), or as its bytes show.
    const std::string& textCharset() const { return textSet; }
    // Its own text is ASCII: the same bytes in every set that keeps ASCII.
    bool asciiText() const { return ascii; }
    const std::vector<TemplateSlot>& placeholders() const { return slotList; }
    // The bytes without the values: what a filled template has at least
    // (the CR of each line that may go, left out), in its own set.
    std::size_t fixedSize() const { return text.size() - linesThatMayGo; }

    // Appends the template filled to out: appendSlot(out, slot) appends each
    // slot's value, written in the template's separators.
    template <class AppendSlot> void fill(std::string& out, AppendSlot appendSlot) const
    {
        fill(out, appendSlot, [](std::string& into, std::string_view text) { into += text; });
    }
    // The same, appendText(out, text) appending each run of the template's
    // own text (into another character set, say).
    template <class AppendSlot, class AppendText>
    void fill(std::string& out, AppendSlot appendSlot, AppendText appendText) const
    {
        std::size_t at = 0;
        bool lineGone = false;
        for (const Piece& piece : pieces) {
            // The CR that ends a slot's line goes when the slot filled in
            // nothing: it begins this piece's literal bytes.
            const std::size_t skip = lineGone ? 1 : 0;
            appendText(out, std::string_view(text).substr(at + skip, piece.literal - skip));
            at += piece.literal;
            lineGone = false;
            if (piece.slot >= 0) {
                const std::size_t before = out.size();
                appendSlot(out, slotList[std::size_t(piece.slot)]);
                lineGone = piece.aloneOnLine && out.size() == before;
            }
        }
    }

private:
    // What the template's MSH-18 says of its set, and its text shows.
    void readCharset(std::string_view message);

    // Literal bytes of text, then a slot (or none: -1).
    struct Piece {
        std::size_t literal = 0;
        int slot = -1;
        // The slot is a segment's, alone on its line: the CR after it goes
        // with the segment when there is none.
        bool aloneOnLine = false;
    };
    std::string text; // the literal bytes, one after another
    std::vector<Piece> pieces;
    std::size_t linesThatMayGo = 0; // the pieces aloneOnLine: CRs a fill may leave out
    std::vector<TemplateSlot> slotList;
    Separators marks;
    std::string declared;
    std::string textSet;
    bool ascii = true;
};
