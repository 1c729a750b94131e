#pragma once

// A file written under a hidden name beside its final one (".NAME.part"),
// and given its name once whole: a program that watches the folder never
// reads half of it, and one never named leaves nothing behind. The one way
// the programs write a file so: the message store where the file system
// cannot make files without a name, and obrantis-send's report.

#include "systemseam.h"

#include <string>
#include <string_view>

class BesideFile {
public:
    BesideFile() = default;
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;
    // Not named: the hidden file goes.
    ~BesideFile();

    // The hidden name for a file's final name.
    static std::string hiddenName(const std::string& name);

    // Creates the hidden file for name in the folder, which must stay open
    // while this one is, with mode (less the umask): the result of the
    // creation.
    sys::Result create(sys::Handle folder, const std::string& name, unsigned mode);
    bool isOpen() const { return file.isOpen(); }

    sys::Result write(std::string_view bytes) { return sys::writeAll(file.handle(), bytes); }
    sys::Result flushToDisk() { return sys::flushToDisk(file.handle()); }
    // Closes the file and gives it the name: in place of a file of that
    // name (replace), or failing with EEXIST when it is taken. Not named,
    // the hidden file waits for another name, or goes with this object.
    sys::Result name(const std::string& name, bool replace);

private:
    void discard();

    sys::Handle folder = sys::InvalidHandle;
    sys::OwnedHandle file;
    std::string hidden;
};

// A file at a path written so: its folder opened, the hidden file made
// beside it (mode 0644, less the umask), the whole named at the end,
// replacing what had the name.
class ReplacedFile {
public:
    // False, with the system's reason, when the folder cannot be opened or
    // the hidden file made there.
    bool open(const std::string& path, std::string& problem);
    bool isOpen() const { return file.isOpen(); }
    // Writes bytes, more to come: false, with the system's reason, when it
    // fails.
    bool write(std::string_view bytes, std::string& problem);
    // Writes the bytes and gives the file its name: false, with the
    // system's reason for the step that failed, when either fails.
    bool commit(std::string_view bytes, std::string& problem);

private:
    std::string name;
    sys::OwnedHandle folder;
    BesideFile file;
};
