#include "besidefile.h"

BesideFile::~BesideFile()
{
    discard();
}

std::string BesideFile::hiddenName(const std::string& name)
{
    return "." + name + ".part";
}

sys::Result BesideFile::create(sys::Handle in, const std::string& name, unsigned mode)
{
    discard();
    const std::string part = hiddenName(name);
    const sys::Result created = sys::createFileIn(in, part, mode);
    if (!created.done())
        return created;
    folder = in;
    file = sys::OwnedHandle(sys::Handle(created.value));
    hidden = part;
    return created;
}

sys::Result BesideFile::name(const std::string& name, bool replace)
{
    // The close reports what the writes left unsaid (on NFS): it is checked.
    if (file.isOpen())
        if (const sys::Result closed = file.close(); !closed.done()) {
            discard();
            return closed;
        }
    const sys::Result renamed = sys::renameIn(folder, hidden, name, replace);
    if (renamed.done())
        hidden.clear();
    return renamed;
}

void BesideFile::discard()
{
    file.reset();
    if (!hidden.empty()) {
        // Nothing else can be done for a hidden file that will not go: the
        // failure said is the one that lost the file.
        (void)sys::removeIn(folder, hidden);
        hidden.clear();
    }
}

bool ReplacedFile::open(const std::string& where, std::string& problem)
{
    const std::size_t slash = where.rfind('/');
    const std::string folderPath =
        slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    name = slash == std::string::npos ? where : where.substr(slash + 1);
    sys::Result step = sys::openFolder(folderPath);
    if (step.done()) {
        folder = sys::OwnedHandle(sys::Handle(step.value));
        step = file.create(folder.handle(), name, 0644);
    }
    if (!step.done()) {
        problem = sys::errorText(step.error);
        return false;
    }
    return true;
}

bool ReplacedFile::write(std::string_view bytes, std::string& problem)
{
    const sys::Result step = file.write(bytes);
    if (!step.done())
        problem = sys::errorText(step.error);
    return step.done();
}

bool ReplacedFile::commit(std::string_view bytes, std::string& problem)
{
    sys::Result step = file.write(bytes);
    if (step.done())
        step = file.name(name, true);
    if (step.done())
        return true;
    problem = sys::errorText(step.error);
    return false;
}
