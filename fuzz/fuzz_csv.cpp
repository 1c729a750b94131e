// obrantis-send's CSV reader from any bytes: refused with a reason, or a
// table whose every row has the header's number of fields, which written
// back with every field quoted reads the same.

#include "csv.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_csv.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

void writeRecord(std::string& out, const std::vector<std::string>& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += i == 0 ? "\"" : ",\"";
        for (const char c : fields[i])
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    out += "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const std::optional<CsvTable> table = readCsv(text, problem);
    if (!table) {
        check(!problem.empty());
        return 0;
    }
    check(!table->columns.empty() && !table->rows.empty());
    std::string written;
    writeRecord(written, table->columns);
    for (const auto& row : table->rows) {
        check(row.size() == table->columns.size());
        writeRecord(written, row);
    }
    const std::optional<CsvTable> again = readCsv(written, problem);
    check(again && again->columns == table->columns && again->rows == table->rows);
    return 0;
}
