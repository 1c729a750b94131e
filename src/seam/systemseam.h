#pragma once

// The system seam: every call that the programs make to the operating
// system goes through here (sockets, waits, pipes, signals, wake-ups,
// threads' clocks, the standard handles, the files that the programs write,
// the limit on descriptors), and nothing above it makes one. What the C and
// C++ libraries do with their own streams stays theirs: standard output and
// error through stdio (console.cpp), and input files read and folders
// listed through stdio and <filesystem> (inputfiles.cpp alone). Each
// function makes one call and gives back one Result: a value, the system's
// own error number, and what the outcome means, sorted once in here (as a
// socket engine sorts errno in one switch), so that nothing above this
// layer looks at an error number except to put it in a message. The POSIX
// implementation is systemseam_unix.cpp; TLS lives beside it, in
// src/streams/tlsstream_openssl.cpp.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sys {

using Handle = int;
inline constexpr Handle InvalidHandle = -1;

using Clock = std::chrono::steady_clock;
// When a wait gives up; NoDeadline waits as long as it takes.
using Deadline = Clock::time_point;
inline constexpr Deadline NoDeadline = Deadline::max();

struct Result {
    enum Kind {
        Done,       // the call did its work; value holds its result
        WouldBlock, // it would have to wait; try again on the next event
        Closed,     // the connection has ended: in order (error 0) or
                    // abortively (error is the reset, abort or time-out)
        Failed,     // the call itself failed with error
    };
    Kind kind = Done;
    std::int64_t value = 0;
    int error = 0;

    bool done() const { return kind == Done; }
    // The peer ended the connection in order: the end of the stream.
    bool closedInOrder() const { return kind == Closed && error == 0; }
};

// The system's description of an error number.
std::string errorText(int error);

// Owns a handle (a socket, a file, a folder): closes it, quietly, unless it
// was closed first.
class OwnedHandle;

// --- Addresses --------------------------------------------------------

// An IPv4 or IPv6 address and a port.
struct Endpoint {
    enum Family { IPv4, IPv6 };
    Family family = IPv4;
    // In network order; an IPv4 address in the first four bytes.
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    static Endpoint ipv4(std::uint32_t hostOrderAddress, std::uint16_t port);
    // Every address of the machine: 0.0.0.0 or ::.
    static Endpoint any(Family family, std::uint16_t port);
};

// "127.0.0.1:6711", "[::1]:6711".
std::string endpointText(const Endpoint& endpoint);

// The endpoint for an address written as numbers (dotted IPv4, or IPv6
// without brackets); nothing when the text is not one.
std::optional<Endpoint> numericEndpoint(const std::string& host, std::uint16_t port);

// Looks a host name up: every TCP endpoint it has, in the order the system
// prefers. Waits for the resolver, which a caller bounds by running it
// aside. Failed with a lookup error number (lookupErrorText) when the name
// has no address or the lookup failed.
Result lookup(const std::string& host, std::uint16_t port, std::vector<Endpoint>& found);
std::string lookupErrorText(int error);

// --- Sockets ----------------------------------------------------------

// A non-blocking, close-on-exec TCP socket of the family, that sends each
// write at once (TCP_NODELAY): the handle as value.
Result openTcp(Endpoint::Family family = Endpoint::IPv4);

// Closes the handle; it is gone whatever the result.
Result closeHandle(Handle handle);

// Starts a non-blocking connect. Done when the attempt is under way or
// already complete, both of which end in writability; otherwise the
// immediate failure.
Result startConnect(Handle handle, const Endpoint& peer);

// The outcome of a connect once the socket is writable: Done when it is
// established, otherwise Failed with the attempt's error.
Result connectOutcome(Handle handle);

// One send call; the count it took as value. Never raises SIGPIPE.
Result send(Handle handle, const char* data, std::size_t size);

// One receive call; the count it took as value, Closed at the end of the
// stream.
Result receive(Handle handle, char* buffer, std::size_t size);

// Makes the next close abortive: the peer sees a reset, not an end.
Result resetOnClose(Handle handle);

// --- Listening --------------------------------------------------------

// Binds the socket to the endpoint. The address is taken even while old
// connections on the port linger; an IPv6 socket takes IPv6 alone, so that
// an IPv4 socket can take the same port beside it.
Result bindTo(Handle handle, const Endpoint& local);

// Starts listening, with the system's largest queue of waiting
// connections.
Result startListening(Handle handle);

// The endpoint a socket is bound to: the port the system chose for port 0.
Result localEndpoint(Handle handle, Endpoint& local);

// Takes one waiting connection: a non-blocking, close-on-exec socket that
// sends each write at once, as value, its peer in peer. WouldBlock when none waits; Failed with
// EMFILE or ENFILE when no descriptor is left (outOfDescriptors).
Result accept(Handle handle, Endpoint& peer);
bool outOfDescriptors(const Result& result);

// Raises the soft limit on open descriptors to the hard limit: the new
// limit as value.
Result raiseDescriptorLimit();

// --- Waiting ----------------------------------------------------------

// What to wait for on a handle, and what came.
struct Watch {
    Handle handle = InvalidHandle;
    bool read = false;
    bool write = false;
    bool readable = false; // also at the end of the stream or on an error
    bool writable = false; // also on an error
};

// Waits until a watched handle is ready or the deadline has passed: Done
// with the number of handles that are ready (0 at the deadline). A signal
// does not end the wait early. A handle that is not open is Failed with
// EBADF: a wait on it would never end.
Result waitForEvents(std::span<Watch> watches, Deadline deadline);

// A set of handles waited on together, for a loop over many connections:
// each registered once with an identifier of the caller's, its interest
// changed as the connection's needs change (epoll on Linux).
class Poller {
public:
    struct Event {
        std::uint64_t id = 0;
        bool readable = false; // also at the end of the stream or on an error
        bool writable = false; // also on an error
    };

    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Failed when the poller could not be made.
    Result status() const { return made; }

    Result add(Handle handle, std::uint64_t id, bool read, bool write);
    Result change(Handle handle, std::uint64_t id, bool read, bool write);
    // Before the handle is closed.
    Result remove(Handle handle);

    // Waits until a handle is ready or the deadline has passed; the events
    // that came fill the front of events, their count as value. A signal
    // does not end the wait early.
    Result wait(std::span<Event> events, Deadline deadline);

private:
    Handle handle = InvalidHandle;
    Result made;
};

// --- Signals and wake-ups ---------------------------------------------

// A handle (as value) that becomes readable once the user interrupts the
// process (Ctrl+C, SIGINT) or, with terminateToo, once it is asked to end
// (SIGTERM). From the first call on, those signals no longer end the
// process: whoever waits on this handle decides. Failed when the handle or
// the signals' handler cannot be set up.
Result stopSignalHandle(bool terminateToo = false);

// The next stop signal that came, its number (SIGINT, SIGTERM) as value;
// WouldBlock when none is waiting.
Result takeStopSignal(Handle handle);

// Ends the process at once with status: nothing more runs, not even the
// destructors of what is open (a second Ctrl+C).
[[noreturn]] void exitNow(int status);

// A write to a pipe or socket whose reader has gone fails with EPIPE instead
// of ending the process with SIGPIPE.
Result ignoreBrokenPipes();

// Standard input, output and error that the process was started without
// (a shell's >&-) are held by the null device, so that no socket or file
// the program opens takes their numbers, and what is meant for standard
// output never goes into a connection. Standard output so held cannot be
// written (it is open for reading only): its writes fail as a closed one's.
Result holdStandardHandles();

// Whether the handle is a terminal (a progress line, colours).
bool isTerminal(Handle handle);
inline constexpr Handle StandardOutput = 1;
inline constexpr Handle StandardError = 2;

// A handle that one thread makes readable to wake others that wait on it;
// once woken, it stays readable until settled.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Failed when no handle could be had: then handle() is InvalidHandle,
    // and nothing can be woken.
    Result status() const { return made; }
    Handle handle() const { return handle_; }
    void wake();
    // No longer readable, until the next wake(): for a waker that is woken
    // again and again (a wake() meanwhile is not lost: it makes it readable
    // again).
    void settle();

private:
    Handle handle_ = InvalidHandle;
    Result made;
};

// --- Threads ----------------------------------------------------------

// The processor time a thread of this process has used so far, in
// nanoseconds as value.
Result threadProcessorTime(std::thread::native_handle_type thread);

// Names a thread for the system's tools (top -H, /proc): fifteen bytes at
// most.
Result nameThread(std::thread::native_handle_type thread, const char* name);

// --- Files ------------------------------------------------------------

// Opens a folder for the files made in it: the handle as value.
Result openFolder(const std::string& path);

// The same, where the path's last name must name the folder itself: a
// symbolic link there is not followed (Failed with ENOTDIR), even where
// the path ends in "/".
Result openFolderItself(const std::string& path);

// How many names the file or folder of an open handle has (its link count)
// as value: 0 for a folder removed while it is held open.
Result linkCount(Handle handle);

// Creates the folder and every missing one above it, each new one with
// mode (less the umask); those that are there already stay as they are.
Result makeFolders(const std::string& path, unsigned mode);

// Creates a new file of the folder, for writing, with mode (less the
// umask), failing when the name is taken; the name is a plain name, never a
// path.
Result createFileIn(Handle folder, const std::string& name, unsigned mode);

// Writes all of data to a file: Done, or Failed with the error (ENOSPC when
// the disk is full).
Result writeAll(Handle file, std::string_view data);

// Flushes a file's data (or a folder's entries) to the disk.
Result flushToDisk(Handle handle);

// Creates a file of the folder that has no name yet (O_TMPFILE), for
// writing, with mode (less the umask): it appears only once linkIn() names
// it, whole. Failed with EOPNOTSUPP (or EISDIR) where the file system
// cannot.
Result createUnnamedIn(Handle folder, unsigned mode);

// Names a file made by createUnnamedIn(), replacing nothing: Failed with
// EEXIST when the name is taken.
Result linkIn(Handle folder, Handle file, const std::string& name);

// Gives a file of the folder another name: with replace, in place of the
// file of that name if there is one; without, replacing nothing (Failed
// with EEXIST when the new name is taken).
Result renameIn(Handle folder, const std::string& from, const std::string& to, bool replace);

// Removes a file of the folder.
Result removeIn(Handle folder, const std::string& name);

// A file's permission bits (0644) as value.
Result fileMode(const std::string& path);

// --- Handles ----------------------------------------------------------

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle)
        : handle_(handle)
    {
    }
    OwnedHandle(OwnedHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, InvalidHandle))
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, InvalidHandle);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    Handle handle() const { return handle_; }
    bool isOpen() const { return handle_ != InvalidHandle; }

    // Closes the handle and reports how the close went.
    Result close()
    {
        return isOpen() ? closeHandle(std::exchange(handle_, InvalidHandle)) : Result{};
    }
    void reset() { (void)close(); }

private:
    Handle handle_ = InvalidHandle;
};

// --- Failures on demand -----------------------------------------------

// Calls that the system seldom fails. Each asks seldomFailure() first, so
// that a test can show what their failure does (tests/failurehooks.h
// plans the failures). What ships has only the stand-in that never fails:
// the tests link the real one over it.
enum class Seldom {
    PollerAdd,
    PollerChange,
    PollerWait,
    HandleWait, // waitForEvents
    WakerMake,
    SignalSetUp,
    TlsAppData,
    Kinds
};
// The error this call is to fail with, or 0 to make it.
int seldomFailure(Seldom call);

} // namespace sys
