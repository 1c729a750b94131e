#include "jsontext.h"

#include <QString>

void appendJsonEscaped(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        const char letter = c == '"'    ? '"'
                            : c == '\\' ? '\\'
                            : c == '\b' ? 'b'
                            : c == '\f' ? 'f'
                            : c == '\n' ? 'n'
                            : c == '\r' ? 'r'
                            : c == '\t' ? 't'
                                        : 0;
        out += '\\';
        if (letter) {
            out += letter;
        } else {
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.substr(plain));
}

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    appendJsonEscaped(out, text);
    out += '"';
}

void appendJsonName(std::string& out, const std::string& text)
{
    appendJsonString(out, QString::fromUtf8(text.data(), qsizetype(text.size())).toStdString());
}
