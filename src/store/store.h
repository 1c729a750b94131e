#pragma once

// Where the command-line programs keep messages: obrantis-listen what it
// takes, obrantis-send what it sends and the replies. A file a message in
// one folder, its bytes exactly (frame removed). Each file is written
// without a name and named once whole (or, where the file system cannot,
// under a hidden name beside its final one and renamed), so that a program
// watching the folder never reads half a message, and a kill at any moment
// leaves no partial file under a final name. Names sort in order
// of arrival and are unique across runs: the run's start time, the
// message's number, and its control ID with every character outside
// [A-Za-z0-9._-] replaced, so that nothing in a message can name a path.
// Each file is its owner's alone (mode 0600), whatever the folder's mode:
// messages may carry patient data. The folder is held open from the start:
// one moved (renamed) is still the one written to, under its new name.

#include "systemseam.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class MessageStore {
public:
    // Opens the folder, made first (with the folders above it) when it is
    // not there, mode 0700; false, with the reason in problem, when it
    // cannot be. sync: each file and the folder flushed to the disk before save()
    // returns.
    bool open(const std::string& folder, bool sync, std::string& problem);
    bool isOpen() const { return folder.handle() != sys::InvalidHandle; }

    // A folder removed while it is held takes no new file: from now on it is
    // made again by its path, as open() makes it (but never through a
    // symbolic link put in its place), and the message kept there. Without
    // this, the message is not kept.
    void remakeRemovedFolder() { remaking = true; }

    // Keeps one message: true once its file stands whole under its final
    // name, false with the reason when it does not (and nothing is left of
    // it): that the folder was removed, or the system's.
    bool save(std::string_view message, std::int64_t number, std::string_view controlId,
              std::string& problem);
    // What a save had to say besides, once (that it made the folder again),
    // and nothing until there is more.
    std::string takeNotice() { return std::exchange(notice, {}); }

    // Writes each file under a hidden name beside its final one and renames
    // it, as where the file system cannot make files without a name (which
    // the first save finds out): also for the tests, on file systems that can.
    void useHiddenNames() { unnamed = false; }

    // The file name for a message: also for the tests.
    std::string nameFor(std::int64_t number, std::string_view controlId) const;
    // Whether a file's name is one that nameFor() gives, in any run.
    static bool isStoredName(std::string_view name);

    // The files an earlier run kept in the open folder, by name: regular
    // files (not links, not folders) directly in it, named as nameFor()
    // names them. False, with the reason, when the folder cannot be read.
    bool earlierFiles(std::vector<std::string>& names, std::string& problem) const;
    // Removes those files: false, with the first that cannot be removed and
    // the reason, when one cannot.
    bool remove(const std::vector<std::string>& names, std::string& problem);

private:
    bool saveNamed(std::string_view message, const std::string& name, std::string& problem);
    bool saveBeside(std::string_view message, const std::string& name, std::string& problem);
    bool finishSave(sys::Result step, std::string& problem);
    bool folderRemoved() const;

    std::string path; // as the user gave it
    sys::OwnedHandle folder;
    bool remaking = false;
    std::string notice;
    // The file system makes files without a name (O_TMPFILE): each file is
    // named once whole, and nothing of a killed write is ever seen.
    std::atomic<bool> unnamed = true;
    bool sync = false;
    std::string runStamp;
};

// Keeps messages on a thread of its own, so that the wait for the disk
// holds up no connection: each result comes back, with the job's token and
// number, through a handle the event loop watches (the listener, which
// answers each message once it is kept), or to a function called in the
// writer's thread (the sender, which waits for nothing). The same thread
// does the other work a program has for the disk, such as reading the
// earlier run's replies to compare them.
class StoreWriter {
public:
    struct Job {
        std::uint64_t token = 0; // whose message: the caller's
        std::string message;
        std::int64_t number = 0;
        std::string controlId;
        // Where it is kept: the writer's store, or this one.
        MessageStore* store = nullptr;
        // Instead of keeping message, other work for the disk: true when it
        // went well, false with the reason in problem; and the bytes it
        // holds, which count as a message's do.
        std::function<bool(std::string& problem)> task;
        std::size_t taskBytes = 0;
    };
    struct Result {
        std::uint64_t token = 0;
        std::int64_t number = 0; // the job's
        bool kept = false;
        std::string problem;
        std::string notice;  // the store's, once (takeNotice)
        std::string message; // the job's, given back
    };
    using Delivery = std::function<void(Result)>;

    // handOver: when given, each result is handed to it in the writer's
    // thread, and none waits behind the handle.
    explicit StoreWriter(MessageStore& store, Delivery handOver = {});
    // The writer thread's name, as the system shows it.
    static constexpr const char* ThreadName = "obrantis-store";
    // What was given before is still done: it waits for that.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Failed when the handle of the results could not be made: nothing can
    // be kept then.
    sys::Result status() const { return done.status(); }

    void submit(Job job);
    // The same, first waiting while the jobs already given hold more than
    // budget bytes: a disk slower than the messages slows them, and what
    // waits for it stays bounded.
    void submitWithin(Job job, std::size_t budget);
    // Readable while results wait.
    sys::Handle resultsHandle() const { return done.handle(); }
    std::vector<Result> takeResults();

private:
    void work();

    MessageStore& store;
    Delivery handOver;
    std::mutex lock;
    std::condition_variable wanted;
    std::condition_variable roomMade;
    std::deque<Job> jobs;
    std::size_t queued = 0; // the bytes of the jobs waiting
    std::vector<Result> results;
    bool ending = false;
    sys::Waker done;
    std::thread worker;
};
