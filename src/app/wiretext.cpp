/*
 * Converts between the text of the boxes and the bytes on the wire. messageBytes gives either the
 * bytes to send or the first character that does not fit in one byte, which unsendableText puts
 * into a message. In the other direction replyDisplayText makes control bytes visible, and addLine
 * appends an entry to a box.
 */
#include "wiretext.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

MessageText messageBytes(const QString& documentText)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(documentText.size()) + 64);
    for (const QChar c : documentText) {
        const char16_t code = c.unicode();
        // The two separators lie above 0xFF, so this test has to come before the range test.
        if (code == QChar::ParagraphSeparator || code == QChar::LineSeparator || code == u'\n') {
            bytes += "\r\n";
        } else if (code <= 0xFF) {
            bytes += static_cast<char>(code);
        } else {
            // The bytes gathered so far are dropped, so a partial message is never returned.
            return {{}, code};
        }
    }
    return {std::move(bytes), std::nullopt};
}

std::string unsendableText(char16_t character)
{
    // Padding matters for short codes: 0x100 is shown as U+0100.
    const QString hex = QString::number(character, 16).toUpper().rightJustified(4, QChar('0'));
    return "Message not sent: character U+" + hex.toStdString() + " is not 8-bit text";
}

QString replyDisplayText(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()) + 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The pair is taken together, and the extra step past the line feed keeps it from breaking
        // the line twice.
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            text += QChar(0x240D);
            text += QChar(0x240A);
            text += QChar('\n');
            ++i;
        } else if (byte == '\r' || byte == '\n') {
            text += QChar(0x2400 + byte);
            text += QChar('\n');
        } else if (byte < 0x20) {
            text += QChar(0x2400 + byte);
        } else if (byte == 0x7F) {
            text += QChar(0x2421);
        } else if ((byte >= 0x80 && byte <= 0x9F) || byte == 0xA0 || byte == 0xAD) {
            // The no-break space would pass for a blank, the soft hyphen shows
            // as nothing: both get the hexadecimal mark too.
            text += QChar(0x27E8);
            // These bytes have two hexadecimal digits without padding: 0x85 appears as 85 between
            // the brackets.
            text += QString::number(byte, 16).toUpper();
            text += QChar(0x27E9);
        } else {
            text += QChar(byte);
        }
    }
    return text;
}

void addLine(QPlainTextEdit* box, const QString& entry)
{
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    // The last block is empty exactly when the text is empty or ends with a
    // line break.
    if (box->document()->lastBlock().length() <= 1)
        cursor.insertText(entry + QChar('\n'));
    else
        cursor.insertText(QChar('\n') + entry);
    // Moves the box's own cursor to the end, which scrolls the new entry into view.
    box->setTextCursor(cursor);
}
