// POSIX implementation of socketapi.h, after the manner of a native socket
// engine: each function is one system call, EINTR is retried where the call
// can simply be made again, and classify() sorts every error number once.

#include "socketapi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socketapi {

namespace {

// What an error number means to the caller.
Result classify(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return {Result::WouldBlock, 0, error};
    // The connection has ended under the call: the peer reset or aborted
    // it, or the network gave up on it. These are what a close event
    // carries on Winsock.
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case ENETRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return {Result::Closed, 0, error};
    default:
        return {Result::Failed, 0, error};
    }
}

Result done(std::int64_t value)
{
    return {Result::Done, value, 0};
}

} // namespace

Result openTcp()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    // Out of descriptors or memory is never a matter of waiting.
    return fd < 0 ? Result{Result::Failed, 0, errno} : done(fd);
}

Result closeHandle(Handle handle)
{
    // Linux releases the descriptor even when close() reports EINTR, so it
    // is never retried.
    return ::close(handle) == 0 ? done(0) : Result{Result::Failed, 0, errno};
}

Result startConnect(Handle handle, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return done(0);
    // An interrupted non-blocking connect goes on in the background, like
    // one in progress; both complete through writability.
    if (errno == EINPROGRESS || errno == EINTR)
        return done(0);
    // Whatever the number, the attempt has failed at once.
    return {Result::Failed, 0, errno};
}

Result connectOutcome(Handle handle)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    return error == 0 ? done(0) : Result{Result::Failed, 0, error};
}

Result send(Handle handle, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
        if (sent >= 0)
            return done(sent);
        if (errno != EINTR)
            return classify(errno);
    }
}

Result receive(Handle handle, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(handle, buffer, size, 0);
        if (got > 0 || (got == 0 && size == 0))
            return done(got);
        if (got == 0)
            return {Result::Closed, 0, 0};
        if (errno != EINTR)
            return classify(errno);
    }
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text;
}

} // namespace socketapi
