#pragma once

// Where obrantis-listen keeps the messages it takes: a file a message in
// one folder, its bytes exactly (frame removed). Each file is written under
// a hidden name beside its final one and renamed when whole, so that a
// program watching the folder never reads half a message, and a kill at
// any moment leaves no partial file under a final name. Names sort in order
// of arrival and are unique across runs: the run's start time, the
// message's number, and its control ID with every character outside
// [A-Za-z0-9._-] replaced, so that nothing in a message can name a path.

#include "systemseam.h"

#include <cstdint>
#include <string>
#include <string_view>

class MessageStore {
public:
    // Opens the folder; false, with the reason in problem, when it cannot
    // be. sync: each file and the folder flushed to the disk before save()
    // returns.
    bool open(const std::string& folder, bool sync, std::string& problem);
    bool isOpen() const { return folder.handle() != sys::InvalidHandle; }

    // Keeps one message: true once its file stands whole under its final
    // name, false with the system's reason when it does not (and nothing is
    // left of it).
    bool save(std::string_view message, std::int64_t number, std::string_view controlId,
              std::string& problem);

    // The file name for a message: also for the tests.
    std::string nameFor(std::int64_t number, std::string_view controlId) const;

private:
    sys::OwnedHandle folder;
    bool sync = false;
    std::string runStamp;
};
