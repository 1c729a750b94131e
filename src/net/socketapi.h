#pragma once

// A neutral interface to the operating system's sockets: every system call
// the program makes on a socket goes through here. Each function makes one
// call and gives back one Result: a value, the system's own error number,
// and what the outcome means, sorted once in here (as a socket engine sorts
// errno in one switch), so that nothing above this layer looks at an error
// number except to put it in a message. The POSIX implementation is
// socketapi_unix.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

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

// A non-blocking, close-on-exec IPv4 TCP socket: the handle as value.
Result openTcp();

// Closes the handle; it is gone whatever the result.
Result closeHandle(Handle handle);

// Starts a non-blocking connect to the address (host byte order) and port.
// Done when the attempt is under way or already complete, both of which end
// in writability; otherwise the immediate failure.
Result startConnect(Handle handle, std::uint32_t address, std::uint16_t port);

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
