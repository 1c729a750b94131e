#include "store.h"

#include "besidefile.h"
#include "timestamp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

namespace {

constexpr std::size_t ControlIdInName = 40;
// Messages may carry patient data: their files are their owner's alone,
// and so is a folder made for them.
constexpr unsigned FileMode = 0600;
constexpr unsigned FolderMode = 0700;

// Names a file with name, or, when it is taken already (two runs begun in
// the same millisecond), with a suffix, rather than replace what is there.
template <class Name> sys::Result giveName(const std::string& name, Name nameAs)
{
    sys::Result named = nameAs(name);
    for (int n = 2; !named.done() && named.error == EEXIST && n < 100; ++n)
        named = nameAs(name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".hl7");
    return named;
}

// The folder at path, made first (with the folders above it) when it is
// not there: its handle, or none with the reason in problem. itself: a
// symbolic link in the folder's place is not followed, for a folder made
// again while the program runs, where anyone who may write beside it could
// have put one.
sys::OwnedHandle openOrMake(const std::string& path, bool itself, std::string& problem)
{
    const auto openIt = [&] {
        return itself ? sys::openFolderItself(path) : sys::openFolder(path);
    };
    sys::Result opened = openIt();
    if (!opened.done() && opened.error == ENOENT) {
        if (const sys::Result made = sys::makeFolders(path, FolderMode); !made.done()) {
            problem = "cannot make the folder " + path + ": " + sys::errorText(made.error);
            return {};
        }
        opened = openIt();
    }
    if (!opened.done()) {
        problem = "cannot open the folder " + path + ": " + sys::errorText(opened.error);
        return {};
    }
    return sys::OwnedHandle(sys::Handle(opened.value));
}

} // namespace

bool MessageStore::open(const std::string& where, bool flush, std::string& problem)
{
    folder = openOrMake(where, false, problem);
    if (!folder.isOpen())
        return false;
    path = where;
    sync = flush;
    // The run's start, UTC to the millisecond, in a form that sorts as text.
    runStamp = formatTime(std::chrono::system_clock::now(), true, "%Y%m%dT%H%M%S", "Z");
    return true;
}

std::string MessageStore::nameFor(std::int64_t number, std::string_view controlId) const
{
    char counted[24];
    std::snprintf(counted, sizeof counted, "%09lld", static_cast<long long>(number));
    std::string name = runStamp + "-" + counted;
    if (!controlId.empty()) {
        name += '-';
        for (const char c : controlId.substr(0, ControlIdInName)) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                               || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            name += plain ? c : '_';
        }
    }
    return name + ".hl7";
}

bool MessageStore::isStoredName(std::string_view name)
{
    const auto digits = [&](std::size_t at, std::size_t count) {
        return at + count <= name.size()
               && std::all_of(name.begin() + at, name.begin() + at + count,
                              [](char c) { return c >= '0' && c <= '9'; });
    };
    // The run's stamp (20261216T113701.052Z), a dash, the number in nine
    // digits or more.
    if (!name.ends_with(".hl7") || !digits(0, 8) || name.substr(8, 1) != "T" || !digits(9, 6)
        || name.substr(15, 1) != "." || !digits(16, 3) || name.substr(19, 2) != "Z-"
        || !digits(21, 9))
        return false;
    std::size_t at = 30;
    while (digits(at, 1))
        ++at;
    // Then the control ID as the name gives it, or a number that kept the
    // name unique: a dash and the characters a name may hold.
    const std::string_view rest = name.substr(at, name.size() - 4 - at);
    return rest.empty()
           || (rest.size() > 1 && rest[0] == '-'
               && std::all_of(rest.begin(), rest.end(), [](char c) {
                      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                             || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                  }));
}

bool MessageStore::earlierFiles(std::vector<std::string>& names, std::string& problem) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // A link is never ours, whatever it is named: it is left, and what
        // it points to.
        if (entry->symlink_status(error).type() == fs::file_type::regular && isStoredName(name))
            names.push_back(name);
    }
    if (error) {
        problem = "cannot read the folder " + path + ": " + error.message();
        return false;
    }
    return true;
}

bool MessageStore::remove(const std::vector<std::string>& names, std::string& problem)
{
    for (const std::string& name : names)
        if (const sys::Result removed = sys::removeIn(folder.handle(), name); !removed.done()) {
            problem = "cannot remove " + name + ": " + sys::errorText(removed.error);
            return false;
        }
    return true;
}

bool MessageStore::save(std::string_view message, std::int64_t number, std::string_view controlId,
                        std::string& problem)
{
    const std::string name = nameFor(number, controlId);
    if (saveNamed(message, name, problem))
        return true;
    // The system refuses a new file in a removed folder with words of its
    // own (EPERM, ENOENT): the cause is said instead.
    if (!folderRemoved())
        return false;
    problem = "the folder " + path + " was removed";
    if (!remaking)
        return false;
    std::string why;
    sys::OwnedHandle again = openOrMake(path, true, why);
    if (!again.isOpen()) {
        problem += ", and cannot be made again: " + why;
        return false;
    }
    folder = std::move(again);
    notice = problem + ": from message " + std::to_string(number)
             + " on, the messages are kept in a new folder " + path;
    return saveNamed(message, name, problem);
}

bool MessageStore::folderRemoved() const
{
    const sys::Result links = sys::linkCount(folder.handle());
    return links.done() && links.value == 0;
}

// Made without a name and named once whole; or, where the file system
// cannot, made under a hidden name beside its own and renamed.
bool MessageStore::saveNamed(std::string_view message, const std::string& name,
                             std::string& problem)
{
    sys::Result created;
    if (unnamed) {
        created = sys::createUnnamedIn(folder.handle(), FileMode);
        unnamed = created.done() || (created.error != EOPNOTSUPP && created.error != EISDIR);
    }
    if (!unnamed)
        return saveBeside(message, name, problem);
    if (!created.done()) {
        problem = "cannot create a file in the folder: " + sys::errorText(created.error);
        return false;
    }
    sys::OwnedHandle file(sys::Handle(created.value));
    sys::Result step = sys::writeAll(file.handle(), message);
    if (step.done() && sync)
        step = sys::flushToDisk(file.handle());
    if (step.done())
        step = giveName(name, [&](const std::string& free) {
            return sys::linkIn(folder.handle(), file.handle(), free);
        });
    return finishSave(step, problem);
}

bool MessageStore::saveBeside(std::string_view message, const std::string& name,
                              std::string& problem)
{
    BesideFile file;
    if (const sys::Result created = file.create(folder.handle(), name, FileMode); !created.done()) {
        problem = "cannot create a file in the folder: " + sys::errorText(created.error);
        return false;
    }
    sys::Result step = file.write(message);
    if (step.done() && sync)
        step = file.flushToDisk();
    if (step.done())
        step = giveName(name, [&](const std::string& free) { return file.name(free, false); });
    return finishSave(step, problem);
}

// The folder's own entry flushed too, with --sync; the reason of the step
// that lost the message, when one did.
bool MessageStore::finishSave(sys::Result step, std::string& problem)
{
    if (step.done() && sync)
        step = sys::flushToDisk(folder.handle());
    if (step.done())
        return true;
    problem = "cannot save the message: " + sys::errorText(step.error);
    return false;
}

StoreWriter::StoreWriter(MessageStore& store, Delivery handOver)
    : store(store)
    , handOver(std::move(handOver))
{
    // One thread: a second measured no faster on two cores, the file
    // system's own locks taking turns for them.
    if (done.status().done()) {
        worker = std::thread([this] { work(); });
        // A name, for top -H and for the bench that reads this thread's
        // time: one that cannot be given costs nothing but the name.
        (void)sys::nameThread(worker.native_handle(), StoreWriter::ThreadName);
    }
}

StoreWriter::~StoreWriter()
{
    {
        const std::lock_guard guard(lock);
        ending = true;
    }
    wanted.notify_all();
    if (worker.joinable())
        worker.join();
}

void StoreWriter::submit(Job job)
{
    {
        const std::lock_guard guard(lock);
        queued += job.message.size() + job.taskBytes;
        jobs.push_back(std::move(job));
    }
    wanted.notify_one();
}

void StoreWriter::submitWithin(Job job, std::size_t budget)
{
    {
        std::unique_lock guard(lock);
        roomMade.wait(guard, [&] { return queued <= budget || !worker.joinable(); });
        queued += job.message.size() + job.taskBytes;
        jobs.push_back(std::move(job));
    }
    wanted.notify_one();
}

std::vector<StoreWriter::Result> StoreWriter::takeResults()
{
    done.settle();
    const std::lock_guard guard(lock);
    return std::exchange(results, {});
}

void StoreWriter::work()
{
    std::unique_lock guard(lock);
    for (;;) {
        wanted.wait(guard, [this] { return ending || !jobs.empty(); });
        // What was given before the end is still done.
        if (jobs.empty())
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        queued -= job.message.size() + job.taskBytes;
        guard.unlock();
        roomMade.notify_all();
        Result result;
        result.token = job.token;
        result.number = job.number;
        MessageStore& into = job.store ? *job.store : store;
        result.kept = job.task ? job.task(result.problem)
                               : into.save(job.message, job.number, job.controlId, result.problem);
        result.notice = into.takeNotice();
        result.message = std::move(job.message);
        if (handOver) {
            handOver(std::move(result));
            guard.lock();
            continue;
        }
        guard.lock();
        // One wake-up for however many results wait.
        if (results.empty())
            done.wake();
        results.push_back(std::move(result));
    }
}
