// The messages of any bytes shown by obrantis-inspect, read as it reads
// them (the lines that are no segment left out): each one's JSON is what
// Qt's writer writes for the same (it parses, and is written back the
// same), UTF-8 whatever the message's bytes; its text is UTF-8, a line a
// value, no line break but those that end the lines.

#include "charset.h"
#include "dictionary.h"
#include "messagereader.h"
#include "reading.h"
#include "show.h"

#include <QByteArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_show.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

void checkShown(std::string_view bytes)
{
    std::string problem;
    Reading reading;
    if (!reading.view.reset(bytes, problem))
        return;
    // As obrantis-inspect chooses with no MSH-18: UTF-8 when the bytes are.
    static const Utf8Converter utf8 = *Utf8Converter::open("UNICODE UTF-8", problem);
    static const Utf8Converter latin1 = *Utf8Converter::open("8859/1", problem);
    reading.converter = isUtf8(bytes) ? &utf8 : &latin1;
    const std::string file = "m.hl7";
    const ShownMessage message{file, 1, reading};
    const Dictionary& dictionary = Dictionary::builtIn();

    std::string json;
    showJson({json, {}}, message, dictionary);
    check(!json.empty() && json.back() == '\n' && isUtf8(json));
    const QByteArray written(json.data(), qsizetype(json.size() - 1));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(written, &error);
    check(error.error == QJsonParseError::NoError);
    // Qt's reader drops U+FEFF at times, as if a byte-order mark: it is
    // left out of both.
    const auto withoutMarks = [](QByteArray json) { return json.replace("\xEF\xBB\xBF", ""); };
    check(withoutMarks(document.toJson(QJsonDocument::Compact)) == withoutMarks(written));

    std::string text;
    showText({text, {}}, message, dictionary, false);
    check(isUtf8(text) && text.find('\r') == std::string::npos);
    check(text.ends_with("\n\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view file(reinterpret_cast<const char*>(data), size);
    MessageReader reader(
        [&file](char* buffer, std::size_t room) {
            const std::size_t n = std::min(room, file.size());
            std::memcpy(buffer, file.data(), n);
            file.remove_prefix(n);
            return std::ptrdiff_t(n);
        },
        std::numeric_limits<std::size_t>::max(), MessageReader::Strays::LeftOut);
    std::string message;
    std::string problem;
    for (MessageReader::Step step;
         (step = reader.next(message, problem)) != MessageReader::Step::End
         && step != MessageReader::Step::Failed;)
        if (step == MessageReader::Step::Message)
            checkShown(message);
    return 0;
}
