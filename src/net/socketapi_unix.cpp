// POSIX implementation of socketapi.h, after the manner of Qt's native socket
// engine: each function is one system call and its error number, EINTR is
// retried where the call can simply be made again, and EINPROGRESS means the
// connect goes on in the background.

#include "socketapi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socketapi {

Handle openTcp(int& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? InvalidHandle : fd;
}

int closeHandle(Handle handle)
{
    // Linux releases the descriptor even when close() reports EINTR, so it
    // is never retried.
    return ::close(handle) == 0 ? 0 : errno;
}

int startConnect(Handle handle, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return 0;
    // An interrupted non-blocking connect goes on in the background, like
    // one in progress; both complete through writability.
    if (errno == EINPROGRESS || errno == EINTR)
        return 0;
    return errno;
}

int pendingError(Handle handle)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

IoResult send(Handle handle, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
        if (sent >= 0)
            return {sent, 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

IoResult receive(Handle handle, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(handle, buffer, size, 0);
        if (got >= 0)
            return {got, 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

IoResult peek(Handle handle)
{
    char byte;
    for (;;) {
        const ssize_t got = ::recv(handle, &byte, 1, MSG_PEEK);
        if (got >= 0)
            return {got, 0};
        if (errno != EINTR)
            return {0, errno};
    }
}

IoResult bytesWaiting(Handle handle)
{
    int waiting = 0;
    if (::ioctl(handle, FIONREAD, &waiting) != 0)
        return {0, errno};
    return {waiting, 0};
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text;
}

} // namespace socketapi
