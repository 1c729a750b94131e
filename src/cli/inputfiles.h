#pragma once

// The input files the command-line programs read: each name as given, a
// folder standing for its regular files (not its subfolders) in the byte
// order of their names, hidden ones left out (a listener's files on their
// way, an editor's, the system's); "-" is standard input. Inputs are read
// and folders listed with the C and C++ libraries' own means (stdio,
// <filesystem>), here alone.

#include <cstdio>
#include <string>
#include <vector>

// False, and problem says why, when a folder cannot be listed.
bool expandInputs(const std::string& name, std::vector<std::string>& files, std::string& problem);

// Whether the name is a folder (one that can be looked at).
bool isFolder(const std::string& name);
// Whether anything stands at name.
bool exists(const std::string& name);
// Whether the two names stand for one file that exists.
bool sameFile(const std::string& one, const std::string& other);
// The last part of a path: "x.hl7" of "old/x.hl7".
std::string fileName(const std::string& path);

// An input file open for reading: standard input for "-". Closes what it
// opened.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Open, or why not (errno's text) in problem().
    bool isOpen() const { return file != nullptr; }
    const std::string& problem() const { return why; }
    // How the file is named to a person: "standard input" for "-".
    const std::string& shownName() const { return shown; }

    // Reads at most size bytes: how many, 0 at the end, -1 on an error
    // (errno says which).
    std::ptrdiff_t read(char* buffer, std::size_t size);
    // The whole rest of the file; false, and problem() says why, on an
    // error.
    bool readAll(std::string& bytes);

private:
    std::FILE* file = nullptr;
    bool standardInput = false;
    std::string shown;
    std::string why;
};
