#include "input.h"

#include "inputfiles.h"
#include "messagereader.h"
#include "straybytes.h"

bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::vector<std::string>& warnings,
                  std::string& problem)
{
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
            std::string why;
            if (options.templated
                && !prepareTemplate(messages.back(), options.data.get(), why)) {
                problem = shownName + " message " + std::to_string(number) + ": " + why;
                return false;
            }
        }
    }
    if (messages.empty()) {
        problem =
            files.empty() ? "no message: the folders name no files" : "no message in any file";
        return false;
    }
    return true;
}
