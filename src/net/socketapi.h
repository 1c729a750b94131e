#pragma once

// A neutral interface to the operating system's sockets: every system call
// the program makes on a socket goes through here. Each function makes one
// call and gives back one Result: a value, the system's own error number,
// and what the outcome means, sorted once in here (as a socket engine sorts
// errno in one switch), so that nothing above this layer looks at an error
// number except to put it in a message. The POSIX implementation is
// socketapi_unix.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace socketapi {

using Handle = int;
inline constexpr Handle InvalidHandle = -1;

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

// An IPv4 or IPv6 address and a port.
struct Endpoint {
    enum Family { IPv4, IPv6 };
    Family family = IPv4;
    // In network order; an IPv4 address in the first four bytes.
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    static Endpoint ipv4(std::uint32_t hostOrderAddress, std::uint16_t port);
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

// A non-blocking, close-on-exec TCP socket of the family: the handle as
// value.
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

// The system's description of an error number.
std::string errorText(int error);

// What to wait for on a handle, and what came.
struct Watch {
    Handle handle = InvalidHandle;
    bool read = false;
    bool write = false;
    bool readable = false; // also at the end of the stream or on an error
    bool writable = false; // also on an error
};

// Waits until a watched handle is ready or timeoutMs has passed (-1: no
// limit): Done with the number of handles that are ready.
Result waitForEvents(std::span<Watch> watches, int timeoutMs);

// A handle that becomes readable once the user interrupts the process
// (Ctrl+C, SIGINT). From the first call on, the interrupt no longer ends the
// process: whoever waits on this handle decides.
Handle interruptHandle();

// A write to a pipe or socket whose reader has gone fails with EPIPE instead
// of ending the process with SIGPIPE.
void ignoreBrokenPipes();

// A handle that one thread makes readable to wake others that wait on it;
// once woken, it stays readable.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // InvalidHandle when none could be had.
    Handle handle() const { return ends[0]; }
    void wake();

private:
    Handle ends[2] = {InvalidHandle, InvalidHandle};
};

// Owns a handle: closes it, quietly, unless it was closed or given up first.
class Socket {
public:
    Socket() = default;
    explicit Socket(Handle handle)
        : handle_(handle)
    {
    }
    Socket(Socket&& other) noexcept
        : handle_(std::exchange(other.handle_, InvalidHandle))
    {
    }
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, InvalidHandle);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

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

} // namespace socketapi
