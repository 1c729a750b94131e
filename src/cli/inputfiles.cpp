#include "inputfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

bool expandInputs(const std::string& name, std::vector<std::string>& files, std::string& problem)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (name == "-" || !fs::is_directory(name, error)) {
        files.push_back(name);
        return true;
    }
    std::vector<std::string> found;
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

bool isFolder(const std::string& name)
{
    std::error_code error;
    return std::filesystem::is_directory(name, error);
}

bool sameFile(const std::string& one, const std::string& other)
{
    std::error_code error;
    return std::filesystem::equivalent(one, other, error) && !error;
}

bool exists(const std::string& name)
{
    std::error_code error;
    return std::filesystem::exists(name, error);
}

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

InputFile::InputFile(const std::string& name)
    : standardInput(name == "-")
    , shown(standardInput ? "standard input" : name)
{
    file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    if (!file)
        why = std::strerror(errno);
}

InputFile::~InputFile()
{
    if (file && !standardInput)
        std::fclose(file);
}

std::ptrdiff_t InputFile::read(char* buffer, std::size_t size)
{
    if (!file)
        return -1;
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (got == 0 && std::ferror(file)) {
        why = std::strerror(errno);
        return -1;
    }
    return std::ptrdiff_t(got);
}

bool InputFile::readAll(std::string& bytes)
{
    char chunk[65536];
    for (;;) {
        const std::ptrdiff_t got = read(chunk, sizeof chunk);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(chunk, std::size_t(got));
    }
}
