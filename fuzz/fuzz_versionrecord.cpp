// Queries on any bytes as a version record read nothing outside them; a
// record built from any strings gives them back.

#include "versionrecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As a record. The copy is exactly as long as the input, so that a read
    // past its end is caught.
    const std::string record(input);
    for (const char* path :
         {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904e4\\WebSite",
          "\\StringFileInfo\\040904E4\\ProductVersion", "\\a\\b\\c\\d"}) {
        if (const auto value = versionrecord::query(record, path)) {
            const char* begin = record.data();
            if (value->data() < begin || value->data() + value->size() > begin + record.size())
                std::abort();
        }
    }

    // As strings: split at the first NUL into a key and a value.
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos || nul == 0)
        return 0;
    std::string key(input.substr(0, nul));
    const std::string value(input.substr(nul + 1));
    if (key.find('\\') != std::string::npos || value.find('\0') != std::string::npos)
        return 0;
    versionrecord::Content content;
    content.translations = {{0x0409, 0x04E4}};
    content.tableName = "040904E4";
    content.strings = {{key, value}};
    const std::string built = versionrecord::build(content);
    if (built.empty())
        return 0; // larger than a record can be
    const auto found = versionrecord::query(built, "\\StringFileInfo\\040904E4\\" + key);
    if (!found || *found != value + '\0')
        std::abort();
    return 0;
}
