// The wire text against plain references: the reply display byte by byte,
// read back to the very bytes that came; and the message conversion
// character by character.

#include "wiretext.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool shownInHex(unsigned char b)
{
    return (b >= 0x80 && b <= 0x9F) || b == 0xA0 || b == 0xAD;
}

// The display, one byte at a time.
QString referenceShown(std::string_view bytes)
{
    QString shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            shown += QChar(0x240D);
            shown += QChar(0x240A);
            shown += QChar('\n');
            ++i;
        } else if (b == '\r' || b == '\n') {
            shown += QChar(0x2400 + b);
            shown += QChar('\n');
        } else if (b < 0x20) {
            shown += QChar(0x2400 + b);
        } else if (b == 0x7F) {
            shown += QChar(0x2421);
        } else if (shownInHex(b)) {
            shown += QChar(0x27E8);
            shown += QString::number(b, 16).toUpper();
            shown += QChar(0x27E9);
        } else {
            shown += QChar(b);
        }
    }
    return shown;
}

// The bytes that a display stands for; nothing when a mark is broken.
std::optional<std::string> readBack(const QString& shown)
{
    std::string bytes;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (c == 0x240D || c == 0x240A) {
            // A line end's marks stand before the break that ends the line.
            bytes += char(c - 0x2400);
            if (c == 0x240D && i + 1 < shown.size() && shown[i + 1].unicode() == 0x240A) {
                bytes += '\n';
                ++i;
            }
            if (i + 1 >= shown.size() || shown[i + 1] != QChar('\n'))
                return std::nullopt;
            ++i;
        } else if (c >= 0x2400 && c < 0x2420) {
            bytes += char(c - 0x2400);
        } else if (c == 0x2421) {
            bytes += char(0x7F);
        } else if (c == 0x27E8) {
            if (i + 3 >= shown.size() || shown[i + 3].unicode() != 0x27E9)
                return std::nullopt;
            bool ok = false;
            const uint b = shown.mid(i + 1, 2).toUInt(&ok, 16);
            if (!ok || !shownInHex(static_cast<unsigned char>(b)))
                return std::nullopt;
            bytes += char(b);
            i += 3;
        } else if (c < 0x100 && c >= 0x20 && c != 0x7F
                   && !shownInHex(static_cast<unsigned char>(c))) {
            bytes += char(c);
        } else {
            // A control byte or a character no byte stands for.
            return std::nullopt;
        }
    }
    return bytes;
}

void checkReply(std::string_view bytes)
{
    const QString shown = replyDisplayText(bytes);
    check(shown == referenceShown(bytes));
    const auto back = readBack(shown);
    check(back && *back == bytes);
}

// The message: every break a CR LF, every other character its byte, the
// first character above 0xFF (a pair of halves as one) refused.
void checkMessage(const QString& text)
{
    std::string wire;
    std::optional<char32_t> refused;
    for (qsizetype i = 0; i < text.size() && !refused; ++i) {
        const char16_t c = text[i].unicode();
        if (c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            wire += "\r\n";
        } else if (c <= 0xFF) {
            wire += char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                   && QChar::isLowSurrogate(text[i + 1].unicode())) {
            refused = QChar::surrogateToUcs4(c, text[i + 1].unicode());
        } else {
            refused = c;
        }
    }
    const MessageText message = messageBytes(text);
    check(message.unsendable == refused);
    check(refused ? message.bytes.empty() : message.bytes == wire);
    if (refused) {
        const std::string named = unsendableText(*refused);
        check(named.find("character U+") != std::string::npos);
    }

    // Block by block, split at every paragraph break, as a document reads.
    MessageBuilder builder;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QChar::ParagraphSeparator)
            continue;
        if (start > 0)
            builder.lineBreak();
        builder.appendPiece(QStringView(text).mid(start, i - start));
        start = i + 1;
    }
    const MessageText pieces = builder.take();
    check(pieces.unsendable == message.unsendable);
    check(pieces.bytes == message.bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkReply(std::string_view(reinterpret_cast<const char*>(data), size));
    // The same bytes as UTF-16 text, two to a character.
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | data[i + 1] << 8));
    checkMessage(text);
    return 0;
}
