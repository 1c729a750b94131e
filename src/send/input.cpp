#include "input.h"

#include "console.h"
#include "findingtext.h"
#include "inputfiles.h"
#include "messagecharset.h"
#include "messagecheck.h"
#include "messagereader.h"
#include "straybytes.h"

namespace {

// --validate's check of each message as it is prepared.
class InputCheck {
public:
    InputCheck(const SendOptions& options, InputFindings& found)
        : options(options)
        , found(found)
    {
    }

    // The message numbered number in file, seq in the whole input (from
    // 1; its first sending fills a template with it, from --seq-start).
    void check(const Outgoing& message, const std::string& file, std::size_t number,
               std::int64_t seq);

private:
    const SendOptions& options;
    InputFindings& found;
    TemplateFiller filler{"V"};
    FindingText text{FindingText::Form::Line, false};
    std::string textFile; // the file text names
    Charsets charsets;
    std::vector<Finding> findings; // their room kept from one message to the next
    std::string filled;
    std::string noted; // the file whose version's note was said last
};

void InputCheck::check(const Outgoing& message, const std::string& file, std::size_t number,
                       std::int64_t seq)
{
    if (!options.check)
        return;
    const std::string head = file + ":" + std::to_string(number);
    std::string problem;
    std::optional<MessageView> read;
    const MessageView* view = message.view ? &*message.view : nullptr;
    if (message.pattern || !view) {
        if (message.pattern)
            filler.fill(message, seq + options.seqStart - 1, options.data.get(), true, filled);
        read = MessageView::read(message.pattern ? std::string_view(filled) : message.payload(),
                                 problem);
        view = read ? &*read : nullptr;
    }
    if (!view) {
        found.lines.push_back(head + ": not an HL7 message: " + problem);
        found.invalid.push_back(head);
        return;
    }
    bool checkedSet = false;
    const Utf8Converter* converter = charsets.forMessage(*view, problem, checkedSet);
    findings.clear();
    const ValidationBasis basis = options.check->check(*view, converter, findings);
    if (!basis.versionNote.empty() && noted != file) {
        found.lines.push_back(head + ": " + basis.versionNote);
        noted = file;
    }
    if (textFile != file && !findings.empty()) {
        text.file(file);
        textFile = file;
    }
    for (const Finding& finding : findings) {
        std::string line;
        text.append(line, number, std::nullopt, finding);
        line.pop_back(); // its line break: the console ends each line
        found.lines.push_back(std::move(line));
    }
    if (MessageCheck::invalid(findings))
        found.invalid.push_back(head);
}

// A message that holds what looks like a template's placeholder ("${now}")
// goes as it stands without --template: the warning that says so, naming
// the placeholder; empty when it holds none.
std::string placeholderWarning(std::string_view message, const std::string& file,
                               std::size_t number)
{
    const std::size_t at = message.find("${");
    if (at == std::string_view::npos)
        return {};
    const std::size_t end = message.find_first_of("}\r\n", at + 2);
    const bool whole = end != std::string_view::npos && message[end] == '}' && end - at < 40;
    return file + " message " + std::to_string(number) + " holds "
           + marksOnOneLine(message.substr(at, whole ? end + 1 - at : 2))
           + ": without --template it goes as it stands";
}

// What the split of a file left out or found stray, a line each after
// the file's name.
void sayLeftOut(const SplitMessages& split, const std::string& shownName,
                std::vector<std::string>& skipped, std::vector<std::string>& warnings)
{
    for (const SplitMessages::LeftOut& left : split.left)
        skipped.push_back(shownName + ": "
                          + (!left.problem.empty()    ? left.problem
                             : left.leading.count > 0 ? leadingText(left.leading)
                                                      : outsideText(left.outside)));
    for (const StrayLines& strays : split.strays)
        warnings.push_back(shownName + ": " + strayText(strays, "sent all the same"));
}

} // namespace

bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::vector<std::string>& warnings,
                  std::string& problem, InputFindings& found)
{
    InputCheck checking(options, found);
    std::string placeholder; // the first message's that holds "${", once
    std::vector<std::string> files;
    for (const std::string& name :
         options.files.empty() ? std::vector<std::string>{"-"} : options.files)
        if (!expandInputs(name, files, problem))
            return false;
    for (const std::string& name : files) {
        std::string bytes;
        InputFile input(name);
        const std::string& shownName = input.shownName();
        if (!input.isOpen() || !input.readAll(bytes)) {
            skipped.push_back(shownName + ": " + input.problem() + "; skipped");
            continue;
        }
        if (options.keepBytes) {
            messages.push_back(prepareOutgoing(std::move(bytes), options.uniqueIds));
            checking.check(messages.back(), shownName, 1, std::int64_t(messages.size()));
            continue;
        }
        SplitMessages split = splitMessages(bytes);
        sayLeftOut(split, shownName, skipped, warnings);
        if (!split.problem.empty()) {
            // A file that holds bytes but no HL7 may be sent as it is.
            skipped.push_back(shownName + ": " + split.problem
                              + (bytes.empty() ? "" : " (--keep-bytes sends a file as it is)")
                              + "; skipped");
            continue;
        }
        std::size_t number = 0;
        for (std::string& message : split.messages) {
            messages.push_back(prepareOutgoing(std::move(message), options.uniqueIds));
            ++number;
            if (!options.templated && placeholder.empty())
                placeholder = placeholderWarning(messages.back().payload(), shownName, number);
            std::string why;
            if (options.templated
                && !prepareTemplate(messages.back(), options.data.get(), why)) {
                problem = shownName + " message " + std::to_string(number) + ": " + why;
                return false;
            }
            if (!messages.back().dataLost.empty())
                warnings.push_back(shownName + " message " + std::to_string(number) + ": "
                                   + messages.back().dataLost);
            checking.check(messages.back(), shownName, number, std::int64_t(messages.size()));
        }
    }
    if (!placeholder.empty())
        warnings.push_back(placeholder);
    if (messages.empty()) {
        problem =
            files.empty() ? "no message: the folders name no files" : "no message in any file";
        return false;
    }
    return true;
}
