#include "csv.h"

#include <algorithm>

std::optional<std::size_t> CsvTable::column(std::string_view name) const
{
    const auto found = std::find(columns.begin(), columns.end(), name);
    if (found == columns.end())
        return std::nullopt;
    return std::size_t(found - columns.begin());
}

std::optional<CsvTable> readCsv(std::string_view text, std::string& problem)
{
    // A byte-order mark, as spreadsheets on Windows write one, is no text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::vector<std::string>> records;
    std::vector<std::size_t> recordLines; // where each begins
    std::vector<std::string> record;
    std::size_t recordLine = 1;
    std::string field;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    const auto where = [&](std::size_t at) {
        return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
    };
    std::size_t at = 0;
    // A record ends at the end of the text too, but for a last line break.
    while (at < text.size()) {
        if (text[at] == '"') {
            const std::size_t open = at++;
            const std::size_t openLine = line;
            const std::size_t openStart = lineStart;
            for (;;) {
                if (at == text.size()) {
                    line = openLine;
                    lineStart = openStart;
                    problem = where(open) + ": no closing '\"' for the field begun here";
                    return std::nullopt;
                }
                const char c = text[at++];
                if (c == '"') {
                    if (at < text.size() && text[at] == '"') {
                        field += '"';
                        ++at;
                        continue;
                    }
                    break;
                }
                if (c == '\n') {
                    ++line;
                    lineStart = at;
                }
                field += c;
            }
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
                if (text[at] == '"') {
                    problem = where(at) + ": a '\"' inside a field that does not begin with one "
                                          "(write the field in quotes, the quote twice)";
                    return std::nullopt;
                }
                field += text[at++];
            }
        }
        record.push_back(std::move(field));
        field.clear();
        if (at == text.size())
            break;
        const char c = text[at];
        if (c == ',') {
            ++at;
            // A comma at the very end: one more, empty field.
            if (at == text.size())
                record.emplace_back();
            continue;
        }
        if (c != '\r' && c != '\n') {
            problem = where(at) + ": expected ',' or a line end after the quoted field";
            return std::nullopt;
        }
        at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        // A blank line (spreadsheets end files with one) holds no record.
        if (record.size() > 1 || !record.front().empty()) {
            records.push_back(std::move(record));
            recordLines.push_back(recordLine);
        }
        record.clear();
        ++line;
        lineStart = at;
        recordLine = line;
    }
    if (!record.empty() && (record.size() > 1 || !record.front().empty())) {
        records.push_back(std::move(record));
        recordLines.push_back(recordLine);
    }
    if (records.empty()) {
        problem = "no header row: the file is empty";
        return std::nullopt;
    }
    CsvTable table;
    table.columns = std::move(records.front());
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].size() != table.columns.size()) {
            problem = "line " + std::to_string(recordLines[i]) + ": "
                      + std::to_string(records[i].size())
                      + (records[i].size() == 1 ? " field" : " fields") + " where the header has "
                      + std::to_string(table.columns.size());
            return std::nullopt;
        }
        table.rows.push_back(std::move(records[i]));
    }
    if (table.rows.empty()) {
        problem = "no rows after the header";
        return std::nullopt;
    }
    return table;
}
