#include "wiretext.h"

#include <utility>

namespace {

// The character that starts at text[i]: a pair of UTF-16 halves is one
// character outside the Basic Multilingual Plane; a lone half is itself.
char32_t characterAt(const char16_t* text, std::size_t length, std::size_t i)
{
    const char16_t c = text[i];
    if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(text[i + 1]))
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c;
}

} // namespace

MessageBuilder::MessageBuilder(std::size_t expectedSize)
{
    // With room for the three bytes of a frame around it, which can then be
    // added in place.
    bytes.reserve(expectedSize + 3);
}

bool MessageBuilder::appendPiece(QStringView piece)
{
    if (unsendable)
        return false;
    const char16_t* text = reinterpret_cast<const char16_t*>(piece.data());
    const std::size_t length = std::size_t(piece.size());
    const auto isBreak = [](char16_t c) {
        return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n';
    };

    // First the size and the check, then one pass that writes: messages run
    // to megabytes, and a byte at a time through append would take a second.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c > 0xFF) {
            if (!isBreak(c)) {
                unsendable = characterAt(text, length, i);
                bytes.clear();
                return false;
            }
            ++breaks;
        } else if (c == u'\n') {
            ++breaks;
        }
    }
    const std::size_t at = bytes.size();
    bytes.resize(at + length + breaks);
    char* out = bytes.data() + at;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (isBreak(c)) {
            *out++ = '\r';
            *out++ = '\n';
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    return true;
}

void MessageBuilder::lineBreak()
{
    if (!unsendable)
        bytes += "\r\n";
}

MessageText MessageBuilder::take()
{
    return {std::exchange(bytes, {}), std::exchange(unsendable, std::nullopt)};
}

MessageText messageBytes(const QString& documentText)
{
    MessageBuilder builder(std::size_t(documentText.size()));
    builder.appendPiece(documentText);
    return builder.take();
}

std::string unsendableText(char32_t character)
{
    const QString hex =
        QString::number(quint32(character), 16).toUpper().rightJustified(4, QChar('0'));
    return "Message not sent: character U+" + hex.toStdString() + " is not 8-bit text";
}

namespace {

constexpr char16_t ControlPictures = 0x2400;
constexpr char16_t DeletePicture = 0x2421;
constexpr char16_t MarkOpen = 0x27E8;
constexpr char16_t MarkClose = 0x27E9;

// Bytes (and characters of the same values) shown as their hexadecimal
// value between the angle marks.
constexpr bool shownInHex(char16_t unit)
{
    return (unit >= 0x80 && unit <= 0x9F) || unit == 0xA0 || unit == 0xAD;
}

// The units (Latin-1 bytes, or UTF-16 code units of a text) with the reply
// box's marks: each unit below 0x100 marked as replyDisplayText says, each
// above it as it stands.
template <class Unit> QString markedText(const Unit* units, std::size_t count)
{
    // First the size, then one pass that writes into the string.
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit == '\r' && i + 1 < count && units[i + 1] == '\n') {
            size += 3;
            ++i;
        } else if (unit == '\r' || unit == '\n') {
            size += 2;
        } else {
            size += shownInHex(unit) ? 4 : 1;
        }
    }
    QString text(qsizetype(size), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit == '\r' && i + 1 < count && units[i + 1] == '\n') {
            *out++ = ControlPictures + '\r';
            *out++ = ControlPictures + '\n';
            *out++ = u'\n';
            ++i;
        } else if (unit == '\r' || unit == '\n') {
            *out++ = ControlPictures + unit;
            *out++ = u'\n';
        } else if (unit < 0x20) {
            *out++ = ControlPictures + unit;
        } else if (unit == 0x7F) {
            *out++ = DeletePicture;
        } else if (shownInHex(unit)) {
            // The no-break space would pass for a blank, the soft hyphen
            // shows as nothing: both get the hexadecimal mark too.
            *out++ = MarkOpen;
            *out++ = hexDigits[unit >> 4];
            *out++ = hexDigits[unit & 0xF];
            *out++ = MarkClose;
        } else {
            *out++ = unit;
        }
    }
    return text;
}

} // namespace

QString replyDisplayText(std::string_view bytes)
{
    return markedText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

QString textDisplayText(QStringView text)
{
    return markedText(reinterpret_cast<const char16_t*>(text.data()), std::size_t(text.size()));
}
