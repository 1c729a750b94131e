#pragma once

// A neutral interface to the operating system's sockets: every system call
// the program makes on a socket goes through here, and each function makes
// one call and hands back the system's own error number. The POSIX
// implementation is socketapi_unix.cpp; nothing above this layer sees errno.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace socketapi {

using Handle = int;
inline constexpr Handle InvalidHandle = -1;

// What a call that moves bytes gave back: a count, or an error number.
struct IoResult {
    std::int64_t count = 0;
    int error = 0; // 0 when the call succeeded
};

// A non-blocking, close-on-exec IPv4 TCP socket; InvalidHandle and the error
// number in error when none can be had.
Handle openTcp(int& error);

// Closes the handle; 0 or the error number. The handle is gone either way.
int closeHandle(Handle handle);

// Starts a non-blocking connect to the address (host byte order) and port.
// 0 when the attempt is under way or already complete (both end in
// writability), otherwise the error number of an immediate failure.
int startConnect(Handle handle, std::uint32_t address, std::uint16_t port);

// The socket's pending error (the outcome of a connect): 0 or the number.
int pendingError(Handle handle);

// One send call; never raises SIGPIPE.
IoResult send(Handle handle, const char* data, std::size_t size);

// One receive call.
IoResult receive(Handle handle, char* buffer, std::size_t size);

// Looks at the next byte without taking it: count 1 when data waits, 0 when
// the peer has closed in order, or the error.
IoResult peek(Handle handle);

// How many bytes wait to be received.
IoResult bytesWaiting(Handle handle);

// The error is the one that says the call would have to wait.
bool wouldBlock(int error);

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

    // Closes the handle and reports the close's error number (0 on success).
    int close() { return isOpen() ? closeHandle(std::exchange(handle_, InvalidHandle)) : 0; }
    void reset() { (void)close(); }

private:
    Handle handle_ = InvalidHandle;
};

} // namespace socketapi
