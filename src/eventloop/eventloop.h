#pragma once

// One thread's loop over many connections, after wrk's: each connection
// (a Pollable) says what it waits for and when it is overdue; the loop waits
// on all of them at once (the seam's Poller) and calls each when its
// readiness or its time comes, then asks it again. Nothing is asked of a
// connection that nothing happened to, so a loop over thousands of idle
// connections costs what their events cost.

#include "systemseam.h"

#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

class Pollable {
public:
    virtual ~Pollable() = default;

    struct Interest {
        sys::Handle handle = sys::InvalidHandle; // none: nothing to wait for
        bool read = false;
        bool write = false;
    };
    // What it waits for now.
    virtual Interest interest() const = 0;
    // When it is overdue without an event (a time-out, a timer):
    // sys::NoDeadline for never.
    virtual sys::Deadline dueAt() const = 0;

    // Its handle is ready.
    virtual void ready(bool readable, bool writable) = 0;
    // Its due time has come.
    virtual void overdue(sys::Clock::time_point now) = 0;
    // The loop cannot watch its handle any more (the poller refused it,
    // failure says why): it is no longer watched, and must end, saying so.
    virtual void unwatchable(const sys::Result& failure) = 0;
};

class EventLoop {
public:
    // Failed when the poller could not be made.
    sys::Result status() const { return poller.status(); }

    // Starts watching it, asking it at once. Failed when the poller refused
    // its handle: it is not watched, and the caller ends it.
    [[nodiscard]] sys::Result add(Pollable& pollable);
    // Stops watching it; may be called from its own calls, after which it
    // may be destroyed.
    void remove(Pollable& pollable);
    // Asks it again, after it changed outside the loop's calls. A
    // pollable's handle may change (or close and be reused by another) only
    // in its own calls or before refresh(). A pollable that swaps one
    // handle for another opens the new one before it closes the old: the
    // same number again would look like the registration it has. Failed
    // when the poller refused the change: it is watched no more, and the
    // caller ends it.
    [[nodiscard]] sys::Result refresh(Pollable& pollable);

    // Waits until a handle is ready, a pollable is due or the deadline
    // comes, and makes the calls; a pollable whose new interest the poller
    // refuses is removed and told (unwatchable). Failed when the wait
    // itself failed.
    sys::Result runOnce(sys::Deadline until);

    // Spin up to most before each wait that is likely to be short (the
    // last one was): for a loop whose events come within microseconds of
    // each other, a load's round trips. Off (zero) by default.
    void spinBeforeSleeping(std::chrono::nanoseconds most);

private:
    struct Entry {
        Pollable* pollable = nullptr;
        Pollable::Interest registered;             // as the poller has it
        sys::Deadline due = sys::NoDeadline;       // as it last said
        sys::Deadline scheduled = sys::NoDeadline; // its live timer, if any
    };
    struct Timer {
        sys::Deadline at;
        std::uint64_t id;
        bool operator>(const Timer& other) const { return at > other.at; }
    };

    sys::Result update(std::uint64_t id, Entry& entry);
    sys::Result wait(sys::Deadline wake);
    // After one of its calls: asked again, or removed and told when the
    // poller refuses what it now wants.
    void askAgain(std::uint64_t id);
    void unregister(std::uint64_t id, Entry& entry);
    Entry* find(std::uint64_t id);

    sys::Poller poller;
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::unordered_map<const Pollable*, std::uint64_t> ids;
    // Which entry each registered handle belongs to: a handle closed and
    // reused by another pollable is told apart by it.
    std::unordered_map<sys::Handle, std::uint64_t> owners;
    // Timers, earliest first, at most one live a pollable: a due time that
    // moves later (a time-out renewed with each message) keeps its timer,
    // which is set again for the new time when it comes up; one that moves
    // earlier gets a new timer, and the old one is skipped when it comes
    // up. So the heap holds about one timer a pollable, however many
    // messages go.
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    std::vector<sys::Poller::Event> events = std::vector<sys::Poller::Event>(256);
    std::chrono::nanoseconds spin{0};
    bool lastWaitShort = false;
};
