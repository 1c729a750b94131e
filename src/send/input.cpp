#include "input.h"

#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// The whole of a file, or of standard input for "-".
bool readInput(const std::string& name, std::string& bytes, std::string& problem)
{
    const bool standardInput = name == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    const bool failed = std::ferror(file);
    if (failed)
        problem = std::strerror(errno);
    if (!standardInput)
        std::fclose(file);
    return !failed;
}

// The files a name stands for: itself, or a folder's regular files (not its
// subfolders) in name order.
bool expand(const std::string& name, std::vector<std::string>& files, std::string& problem)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (name == "-" || !fs::is_directory(name, error)) {
        files.push_back(name);
        return true;
    }
    std::vector<std::string> found;
    // Hidden files are left out: a listener's files on their way, an
    // editor's, the system's.
    for (fs::directory_iterator entry(name, error), end; !error && entry != end;
         entry.increment(error))
        if (entry->is_regular_file(error) && !entry->path().filename().string().starts_with('.'))
            found.push_back(entry->path().string());
    if (error) {
        problem = name + ": " + error.message();
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

} // namespace

bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::string& problem)
{
    std::vector<std::string> files;
    for (const std::string& name :
         options.files.empty() ? std::vector<std::string>{"-"} : options.files)
        if (!expand(name, files, problem))
            return false;
    for (const std::string& name : files) {
        std::string bytes;
        const std::string shownName = name == "-" ? "standard input" : name;
        std::string why;
        if (!readInput(name, bytes, why)) {
            skipped.push_back(shownName + ": " + why + "; skipped");
            continue;
        }
        if (options.keepBytes) {
            messages.push_back(prepareOutgoing(std::move(bytes), options.uniqueIds));
            continue;
        }
        SplitMessages split = splitMessages(bytes);
        if (!split.problem.empty()) {
            skipped.push_back(shownName + ": " + split.problem
                              + " (--keep-bytes sends a file as it is); skipped");
            continue;
        }
        for (std::string& message : split.messages)
            messages.push_back(prepareOutgoing(std::move(message), options.uniqueIds));
    }
    if (messages.empty()) {
        problem =
            files.empty() ? "no message: the folders name no files" : "no message in any file";
        return false;
    }
    return true;
}
