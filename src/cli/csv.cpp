#include "csv.h"

#include <algorithm>

std::optional<std::size_t> CsvTable::column(std::string_view name) const
{
    const auto found = std::find(columns.begin(), columns.end(), name);
    if (found == columns.end())
        return std::nullopt;
    return std::size_t(found - columns.begin());
}

namespace {

// Reads the text's records from left to right, keeping the line and column
// for the problem.
class CsvReader {
public:
    CsvReader(std::string_view text, std::string& problem)
        : text(text)
        , problem(problem)
    {
    }

    // Every record, blank lines left out, and the line each begins on.
    bool records(std::vector<std::vector<std::string>>& out, std::vector<std::size_t>& lines)
    {
        std::vector<std::string> record;
        std::size_t recordLine = 1;
        // A record ends at the end of the text too, but for a last line
        // break.
        while (at < text.size()) {
            std::string field;
            if (!(text[at] == '"' ? quoted(field) : bare(field)))
                return false;
            record.push_back(std::move(field));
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
            if (c != '\r' && c != '\n')
                return fail(at, "expected ',' or a line end after the quoted field");
            at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
            keep(record, recordLine, out, lines);
            ++line;
            lineStart = at;
            recordLine = line;
        }
        keep(record, recordLine, out, lines);
        return true;
    }

private:
    // A blank line (spreadsheets end files with one) holds no record.
    static void keep(std::vector<std::string>& record, std::size_t recordLine,
                     std::vector<std::vector<std::string>>& out, std::vector<std::size_t>& lines)
    {
        if (!record.empty() && (record.size() > 1 || !record.front().empty())) {
            out.push_back(std::move(record));
            lines.push_back(recordLine);
        }
        record.clear();
    }

    // A field in double quotes: commas, line ends and quotes (written twice)
    // inside.
    bool quoted(std::string& field)
    {
        const std::size_t open = at++;
        const std::size_t openLine = line;
        const std::size_t openStart = lineStart;
        for (;;) {
            if (at == text.size()) {
                line = openLine;
                lineStart = openStart;
                return fail(open, "no closing '\"' for the field begun here");
            }
            const char c = text[at++];
            if (c == '"') {
                if (at < text.size() && text[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                return true;
            }
            if (c == '\n') {
                ++line;
                lineStart = at;
            }
            field += c;
        }
    }

    bool bare(std::string& field)
    {
        while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
            if (text[at] == '"')
                return fail(at, "a '\"' inside a field that does not begin with one (write the "
                                "field in quotes, the quote twice)");
            field += text[at++];
        }
        return true;
    }

    bool fail(std::size_t where, const std::string& what)
    {
        problem = "line " + std::to_string(line) + ", column "
                  + std::to_string(where - lineStart + 1) + ": " + what;
        return false;
    }

    std::string_view text;
    std::string& problem;
    std::size_t at = 0;
    std::size_t line = 1;
    std::size_t lineStart = 0;
};

} // namespace

std::optional<CsvTable> readCsv(std::string_view text, std::string& problem)
{
    // A byte-order mark, as spreadsheets on Windows write one, is no text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::vector<std::string>> records;
    std::vector<std::size_t> recordLines; // where each begins
    if (!CsvReader(text, problem).records(records, recordLines))
        return std::nullopt;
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
