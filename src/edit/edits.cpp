#include "edits.h"

#include "escapes.h"
#include "message.h"

#include <functional>

namespace {

// The single paths of the values path chooses in the message, in order,
// with each value; a single path is chosen even where it is absent (a set
// adds it).
void forEachChosenPath(const MessageView& view, const FieldPath& path,
                       const std::function<void(const FieldPath&, const FieldValue&)>& visit)
{
    std::vector<std::pair<FieldPath, FieldValue>> chosen;
    view.forEachChosen(path, nullptr, [&](const ChosenValue& value) {
        FieldPath one = path;
        one.occurrence = value.occurrence;
        one.repetition = path.field == 0 ? 1 : value.repetition;
        one.segmentFilter = nullptr;
        one.repetitionFilter = nullptr;
        chosen.emplace_back(std::move(one), value.value);
        return true;
    });
    for (const auto& [one, value] : chosen)
        visit(one, value);
}

// A value as a person reads it: its escapes undone.
std::string textOf(const FieldValue& value, const Separators& marks)
{
    return value.escaped ? unescaped(value.raw, marks) : std::string(value.raw);
}

// The path before the first '=' of text, and what follows it.
std::optional<FieldPath> pathBeforeEquals(std::string_view text, std::string_view option,
                                          std::string_view& rest, std::string& problem)
{
    const std::size_t equals = fieldPathLength(text, "=");
    if (equals >= text.size() || text[equals] != '=') {
        problem = std::string(option) + " takes PATH=" + (option == "--map" ? "FILE" : "VALUE")
                  + ", not '" + std::string(text) + "'";
        return std::nullopt;
    }
    rest = text.substr(equals + 1);
    std::string why;
    std::optional<FieldPath> path = parseFieldPath(text.substr(0, equals), why, PathForm::Several);
    if (!path)
        problem = std::string(option) + " '" + std::string(text) + "': " + why;
    return path;
}

// Sets each value the path chooses to what value() gives for it: false,
// with problem, when one cannot be set.
bool setChosen(std::string& message, const FieldPath& path, bool presentOnly,
               const std::function<std::optional<std::string>(const FieldValue&, const Separators&,
                                                              std::string&)>& value,
               std::string& problem)
{
    std::optional<MessageView> view = MessageView::read(message, problem);
    if (!view)
        return false;
    problem.clear();
    std::vector<std::pair<FieldPath, std::string>> changes;
    bool good = true;
    forEachChosenPath(*view, path, [&](const FieldPath& one, const FieldValue& found) {
        if (!good || (presentOnly && !found.present()))
            return;
        std::optional<std::string> text = value(found, view->separators(), problem);
        if (!problem.empty())
            good = false;
        else if (text)
            changes.emplace_back(one, std::move(*text));
    });
    if (!good)
        return false;
    for (const auto& [one, text] : changes)
        if (!setValue(message, one, text, problem)) {
            problem = one.text() + ": " + problem;
            return false;
        }
    return true;
}

class SetEdit : public MessageEdit {
public:
    SetEdit(FieldPath path, MessageTemplate value)
        : path(std::move(path))
        , value(std::move(value))
    {
        if (this->value.placeholders().empty()) {
            std::string filled;
            this->value.fill(filled, [](std::string&, const TemplateSlot&) {});
            constant = filled.substr(Header.size());
        }
    }

    bool apply(std::string& message, const EditContext& context,
               std::string& problem) const override
    {
        std::string text;
        if (!filledValue(message, context, text, problem))
            return false;
        // One value: set where it stands, the message read once.
        if (path.single()) {
            if (context.view ? setValue(message, *context.view, path, text, problem)
                             : setValue(message, path, text, problem))
                return true;
            problem = path.text() + ": " + problem;
            return false;
        }
        return setChosen(
            message, path, false,
            [&](const FieldValue&, const Separators&, std::string&) { return text; }, problem);
    }

    static constexpr std::string_view Header = "MSH|^~\\&|";

private:
    // The value, its slots filled; the message is read only when one names
    // a path of it.
    bool filledValue(std::string_view message, const EditContext& context, std::string& text,
                     std::string& problem) const
    {
        if (value.placeholders().empty()) {
            text = constant;
            return true;
        }
        std::optional<MessageView> view;
        for (const TemplateSlot& slot : value.placeholders())
            if (slot.kind == TemplateSlot::Path && !view
                && !(view = MessageView::read(message, problem)))
                return false;
        std::string filled;
        value.fill(filled, [&](std::string& out, const TemplateSlot& slot) {
            if (slot.kind == TemplateSlot::Path)
                out += view->text(slot.path).value_or(std::string());
            else
                out += slot.name == "now"       ? context.now
                       : slot.name == "control" ? context.control
                                                : std::to_string(context.seq);
        });
        text = filled.substr(Header.size());
        return true;
    }

    FieldPath path;
    MessageTemplate value;
    std::string constant; // the value, when it has no slots
};

class ClearEdit : public MessageEdit {
public:
    explicit ClearEdit(FieldPath path)
        : path(std::move(path))
    {
    }

    bool apply(std::string& message, const EditContext&, std::string& problem) const override
    {
        return setChosen(
            message, path, true,
            [](const FieldValue&, const Separators&, std::string&) { return std::string(); },
            problem);
    }

private:
    FieldPath path;
};

class DeleteEdit : public MessageEdit {
public:
    explicit DeleteEdit(std::string glob)
        : glob(std::move(glob))
    {
    }

    bool apply(std::string& message, const EditContext&, std::string&) const override
    {
        std::string kept;
        kept.reserve(message.size());
        for (std::size_t at = 0; at < message.size();) {
            const std::size_t end = std::min(message.find('\r', at), message.size());
            const std::string_view segment = std::string_view(message).substr(at, end - at);
            const std::string_view name = segment.substr(0, 3);
            if (name == "MSH" || !globMatches(glob, name))
                kept.append(message, at, std::min(end + 1, message.size()) - at);
            at = end + 1;
        }
        message.swap(kept);
        return true;
    }

private:
    std::string glob;
};

class MapEdit : public MessageEdit {
public:
    MapEdit(FieldPath path, std::map<std::string, std::string, std::less<>> table, std::string file,
            bool strict)
        : path(std::move(path))
        , table(std::move(table))
        , file(std::move(file))
        , strict(strict)
    {
    }

    bool apply(std::string& message, const EditContext&, std::string& problem) const override
    {
        return setChosen(
            message, path, true,
            [&](const FieldValue& found, const Separators& marks,
                std::string& why) -> std::optional<std::string> {
                const std::string text = textOf(found, marks);
                if (const auto row = table.find(text); row != table.end())
                    return row->second;
                if (strict)
                    why = path.text() + ": '" + text + "' is not in " + file;
                return std::nullopt;
            },
            problem);
    }

private:
    FieldPath path;
    std::map<std::string, std::string, std::less<>> table;
    std::string file;
    bool strict;
};

} // namespace

bool globMatches(std::string_view glob, std::string_view name)
{
    if (glob.empty())
        return name.empty();
    if (glob.front() == '*')
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (globMatches(glob.substr(1), name.substr(skip)))
                return true;
    if (glob.front() == '*' || name.empty())
        return false;
    return (glob.front() == '?' || glob.front() == name.front())
           && globMatches(glob.substr(1), name.substr(1));
}

std::shared_ptr<const MessageEdit> makeSetEdit(std::string_view text, std::string& problem)
{
    std::string_view value;
    std::optional<FieldPath> path = pathBeforeEquals(text, "--set", value, problem);
    if (!path)
        return nullptr;
    static const TemplateNames names{{"now", "control", "seq"}, true};
    std::string why;
    const std::string header(SetEdit::Header);
    std::optional<MessageTemplate> filled =
        MessageTemplate::parse(header + std::string(value), names, why);
    if (!filled) {
        // Its column counts the header too: said of the value alone.
        const std::size_t column = why.find("column ");
        if (column != std::string::npos) {
            const std::size_t end = why.find(':', column);
            const int n = std::stoi(why.substr(column + 7, end - column - 7)) - int(header.size());
            why = "column " + std::to_string(n) + why.substr(end);
        }
        problem = "--set '" + std::string(text) + "': " + why;
        return nullptr;
    }
    return std::make_shared<SetEdit>(std::move(*path), std::move(*filled));
}

std::shared_ptr<const MessageEdit> makeClearEdit(std::string_view text, std::string& problem)
{
    std::string why;
    std::optional<FieldPath> path = parseFieldPath(text, why, PathForm::Several);
    if (!path) {
        problem = "--clear '" + std::string(text) + "': " + why;
        return nullptr;
    }
    return std::make_shared<ClearEdit>(std::move(*path));
}

std::shared_ptr<const MessageEdit> makeDeleteEdit(std::string_view text, std::string& problem)
{
    const bool named = !text.empty() && text.size() <= 3
                       && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789*?")
                              == std::string_view::npos;
    if (!named
        && !(text.find('*') != std::string_view::npos
             && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789*?")
                    == std::string_view::npos)) {
        problem = "--delete takes a segment's name or a glob of one (Z*, NTE), not '"
                  + std::string(text) + "'";
        return nullptr;
    }
    return std::make_shared<DeleteEdit>(std::string(text));
}

std::shared_ptr<const MessageEdit> makeMapEdit(std::string_view path, std::string_view table,
                                               const std::string& file, bool strict,
                                               std::string& problem)
{
    std::string why;
    std::optional<FieldPath> chosen = parseFieldPath(path, why, PathForm::Several);
    if (!chosen) {
        problem = "--map '" + std::string(path) + "': " + why;
        return nullptr;
    }
    const std::optional<CsvTable> csv = readCsv(table, why);
    if (!csv || csv->columns.size() != 2) {
        problem = file + ": " + (csv ? "a map has two columns, from and to" : why);
        return nullptr;
    }
    std::map<std::string, std::string, std::less<>> rows;
    for (const std::vector<std::string>& row : csv->rows)
        rows.emplace(row[0], row[1]);
    return std::make_shared<MapEdit>(std::move(*chosen), std::move(rows), file, strict);
}
