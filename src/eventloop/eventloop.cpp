#include "eventloop.h"

#include <algorithm>
#include <cerrno>

sys::Result EventLoop::add(Pollable& pollable)
{
    const std::uint64_t id = nextId++;
    Entry& entry = entries[id];
    entry.pollable = &pollable;
    ids[&pollable] = id;
    const sys::Result added = update(id, entry);
    if (!added.done())
        remove(pollable);
    return added;
}

void EventLoop::remove(Pollable& pollable)
{
    const auto found = ids.find(&pollable);
    if (found == ids.end())
        return;
    const auto entry = entries.find(found->second);
    unregister(found->second, entry->second);
    entries.erase(entry);
    ids.erase(found);
}

sys::Result EventLoop::refresh(Pollable& pollable)
{
    const auto found = ids.find(&pollable);
    if (found == ids.end())
        return {};
    const sys::Result changed = update(found->second, entries.at(found->second));
    if (!changed.done())
        remove(pollable);
    return changed;
}

void EventLoop::askAgain(std::uint64_t id)
{
    Entry* entry = find(id);
    if (!entry)
        return;
    const sys::Result changed = update(id, *entry);
    if (changed.done())
        return;
    Pollable& pollable = *entry->pollable;
    remove(pollable);
    pollable.unwatchable(changed);
}

EventLoop::Entry* EventLoop::find(std::uint64_t id)
{
    const auto found = entries.find(id);
    return found == entries.end() ? nullptr : &found->second;
}

void EventLoop::unregister(std::uint64_t id, Entry& entry)
{
    const sys::Handle handle = entry.registered.handle;
    entry.registered = {};
    if (handle == sys::InvalidHandle)
        return;
    const auto owner = owners.find(handle);
    // A handle that another entry has taken since was closed and reused:
    // the system dropped this registration with the close.
    if (owner == owners.end() || owner->second != id)
        return;
    owners.erase(owner);
    // Nothing is watched for it either way: a removal the poller refuses
    // (the handle closed meanwhile) leaves no registration behind.
    (void)poller.remove(handle);
}

sys::Result EventLoop::update(std::uint64_t id, Entry& entry)
{
    const Pollable::Interest wanted = entry.pollable->interest();
    Pollable::Interest& had = entry.registered;
    if (had.handle != wanted.handle)
        unregister(id, entry);
    if (wanted.handle != sys::InvalidHandle
        && (had.handle != wanted.handle || had.read != wanted.read || had.write != wanted.write)) {
        // Another entry that still counts this handle as its own lost it to a
        // close: it no longer has a registration.
        if (const auto owner = owners.find(wanted.handle);
            owner != owners.end() && owner->second != id) {
            if (Entry* stale = find(owner->second))
                stale->registered = {};
            owners.erase(owner);
        }
        // The registration may be gone with a close of the same number, or
        // be there already: either way, the other call sets it.
        sys::Result result = had.handle == wanted.handle
                                 ? poller.change(wanted.handle, id, wanted.read, wanted.write)
                                 : poller.add(wanted.handle, id, wanted.read, wanted.write);
        if (!result.done() && result.error == ENOENT)
            result = poller.add(wanted.handle, id, wanted.read, wanted.write);
        else if (!result.done() && result.error == EEXIST)
            result = poller.change(wanted.handle, id, wanted.read, wanted.write);
        if (!result.done())
            return result;
        had = wanted;
        owners[wanted.handle] = id;
    }
    entry.due = entry.pollable->dueAt();
    if (entry.due < entry.scheduled) {
        entry.scheduled = entry.due;
        timers.push({entry.due, id});
    }
    return {};
}

void EventLoop::spinBeforeSleeping(std::chrono::nanoseconds most)
{
    spin = most;
}

// The wait for events. A loop told to spin, whose last wait was short, asks
// again and again without sleeping for that long first: the events of a
// round trip on loopback come within microseconds, and a thread that went
// to sleep for them must be woken, which on a virtual machine costs more
// than the asking.
sys::Result EventLoop::wait(sys::Deadline wake)
{
    const auto before = sys::Clock::now();
    if (spin.count() > 0 && lastWaitShort) {
        const auto spinUntil = std::min(wake, before + spin);
        for (auto now = before; now < spinUntil; now = sys::Clock::now()) {
            const sys::Result polled = poller.wait(events, sys::Deadline());
            if (!polled.done() || polled.value > 0)
                return polled;
        }
    }
    const sys::Result waited = poller.wait(events, wake);
    lastWaitShort = sys::Clock::now() - before < spin;
    return waited;
}

sys::Result EventLoop::runOnce(sys::Deadline until)
{
    // Timers that no longer stand are dropped from the front.
    while (!timers.empty()) {
        const Entry* entry = find(timers.top().id);
        if (entry && entry->scheduled == timers.top().at)
            break;
        timers.pop();
    }
    const sys::Deadline wake = timers.empty() ? until : std::min(until, timers.top().at);
    const sys::Result waited = wait(wake);
    if (!waited.done())
        return waited;
    for (std::int64_t i = 0; i < waited.value; ++i) {
        const sys::Poller::Event& event = events[std::size_t(i)];
        Entry* entry = find(event.id);
        if (!entry)
            continue;
        entry->pollable->ready(event.readable, event.writable);
        askAgain(event.id);
    }
    // Every pollable due by now, once: one that stays overdue is called
    // again on the next round, after the others' events.
    const auto now = sys::Clock::now();
    std::vector<std::uint64_t> due;
    while (!timers.empty() && timers.top().at <= now) {
        const Timer timer = timers.top();
        timers.pop();
        Entry* entry = find(timer.id);
        if (!entry || entry->scheduled != timer.at)
            continue;
        entry->scheduled = sys::NoDeadline;
        if (entry->due <= now) {
            due.push_back(timer.id);
        } else if (entry->due != sys::NoDeadline) {
            // Its due time moved later meanwhile: the timer follows it.
            entry->scheduled = entry->due;
            timers.push({entry->due, timer.id});
        }
    }
    for (const std::uint64_t id : due) {
        Entry* entry = find(id);
        if (!entry)
            continue;
        entry->pollable->overdue(now);
        askAgain(id);
    }
    return waited;
}
