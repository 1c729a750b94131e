#pragma once

// A CSV file as RFC 4180 has it: records of comma-separated fields, ended
// by CR LF (or LF alone); a field in double quotes may hold commas, quotes
// (written twice) and line ends. The first record names the columns.
// Standard library only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CsvTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows; // each as many fields as columns

    // The column of that name; nothing when the file has none.
    std::optional<std::size_t> column(std::string_view name) const;
};

// The table the text holds. Nothing, and problem says where (line, column)
// and why, when it is no CSV of a header row and at least one record, or a
// record has another number of fields than the header.
std::optional<CsvTable> readCsv(std::string_view text, std::string& problem);
