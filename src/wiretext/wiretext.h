#pragma once

// Between the text boxes and the wire: what goes out for a message text, and
// what the operator sees of the bytes that come back. The wire carries 8-bit
// text, one byte a character, mapped as Latin-1 so that every byte value
// round-trips. Pure functions on QtCore's strings; nothing here touches a
// widget or a socket.

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

// The message text of a box's document text: every line break becomes CR LF,
// every other character its Latin-1 byte. A character that 8-bit text cannot
// hold stops the conversion; it is given back in unsendable, a character
// outside the Basic Multilingual Plane as itself, not as its first half.
struct MessageText {
    std::string bytes;
    std::optional<char32_t> unsendable;
};
MessageText messageBytes(const QString& documentText);

// The same conversion a piece at a time, for a document read block by block
// without making one string of it all: the pieces with a line break between
// them give exactly what messageBytes gives for the whole text.
class MessageBuilder {
public:
    // expectedSize: about how many bytes the message will take.
    explicit MessageBuilder(std::size_t expectedSize = 0);
    // False once a piece held a character that 8-bit text cannot hold;
    // nothing is kept then.
    bool appendPiece(QStringView piece);
    void lineBreak();
    MessageText take();

private:
    std::string bytes;
    std::optional<char32_t> unsendable;
};

// The error text for a message that holds such a character.
std::string unsendableText(char32_t character);

// How a reply shows in the reply box. Printable bytes show as their Latin-1
// characters. CR, LF and CR LF show as marks (the control pictures) and end
// the line; every other control byte shows as a mark too: U+2400 plus the
// byte for 0x00 to 0x1F, U+2421 for 0x7F, the byte in hexadecimal between
// angle brackets for 0x80 to 0x9F, and for 0xA0 and 0xAD, which would show
// as a blank and as nothing. No mark is a Latin-1 character, so none can be
// taken for a byte that came.
QString replyDisplayText(std::string_view bytes);

// The same marks on a text already read in its character set: each
// character below U+0100 marked as replyDisplayText marks the byte of the
// same value (so a text read from Latin-1 shows exactly as its bytes do),
// every other character as itself.
QString textDisplayText(QStringView text);
