// Writes the program's version record at build time.
//
//   mkversionrecord OUTPUT FILE_VERSION PRODUCT_VERSION COMPANY_NAME WEB_SITE

#include "versionrecord.h"

#include <cstdio>
#include <fstream>

int main(int argc, char* argv[])
{
    // Six counts the program's own name with the five arguments; bad arguments exit with 2, a
    // failed build or write with 1.
    if (argc != 6) {
        std::fprintf(
            stderr,
            "usage: mkversionrecord OUTPUT FILE_VERSION PRODUCT_VERSION COMPANY WEB_SITE\n");
        return 2;
    }
    const auto fileVersion = versionrecord::parseVersion(argv[2]);
    const auto productVersion = versionrecord::parseVersion(argv[3]);
    if (!fileVersion || !productVersion) {
        std::fprintf(stderr, "mkversionrecord: versions are four numbers, as 1.0.0.0\n");
        return 2;
    }

    versionrecord::Content content;
    for (int i = 0; i < 4; ++i) {
        // parseVersion() yields exactly four parts when it succeeds, so these indexes are in
        // range.
        content.fixed.fileVersion[i] = (*fileVersion)[i];
        content.fixed.productVersion[i] = (*productVersion)[i];
    }
    // U.S. English, Windows Latin-1.
    content.translations = {{0x0409, 0x04E4}};
    // Must spell the translation pair above in hexadecimal: the reader makes the table's name from
    // that pair, and letter case does not matter.
    content.tableName = "040904E4";
    // Keys without text are stored too, so looking one up gives an empty string and not a missing
    // key.
    content.strings = {
        {"CompanyName", argv[4]}, {"FileDescription", ""}, {"FileVersion", argv[2]},
        {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
        {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", argv[3]},
        {"Comments", ""},         {"WebSite", argv[5]},
    };
    const std::string record = versionrecord::build(content);
    if (record.empty()) {
        std::fprintf(stderr, "mkversionrecord: the record would exceed 64 KiB\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    return out ? 0 : 1;
}
