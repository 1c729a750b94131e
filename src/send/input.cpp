#include "input.h"

#include "console.h"
#include "inputfiles.h"
#include "messagereader.h"
#include "straybytes.h"

namespace {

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

} // namespace

bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::vector<std::string>& warnings,
                  std::string& problem)
{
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
            continue;
        }
        SplitMessages split = splitMessages(bytes);
        for (const SplitMessages::LeftOut& left : split.left)
            skipped.push_back(shownName + ": "
                              + (!left.problem.empty()    ? left.problem
                                 : left.leading.count > 0 ? leadingText(left.leading)
                                                          : outsideText(left.outside)));
        for (const StrayLines& strays : split.strays)
            warnings.push_back(shownName + ": " + strayText(strays, "sent all the same"));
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
