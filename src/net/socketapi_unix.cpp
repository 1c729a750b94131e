// POSIX implementation of socketapi.h, after the manner of a native socket
// engine: each function is one system call, EINTR is retried where the call
// can simply be made again, and classify() sorts every error number once.

#include "socketapi.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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

Endpoint Endpoint::ipv4(std::uint32_t hostOrderAddress, std::uint16_t port)
{
    Endpoint endpoint;
    const std::uint32_t wire = htonl(hostOrderAddress);
    std::memcpy(endpoint.address.data(), &wire, sizeof wire);
    endpoint.port = port;
    return endpoint;
}

namespace {

// The system's form of an endpoint.
socklen_t toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage)
{
    storage = {};
    if (endpoint.family == Endpoint::IPv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(endpoint.port);
        std::memcpy(&in->sin_addr, endpoint.address.data(), 4);
        return sizeof *in;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(endpoint.port);
    std::memcpy(&in6->sin6_addr, endpoint.address.data(), 16);
    return sizeof *in6;
}

std::optional<Endpoint> fromSockaddr(const sockaddr* address)
{
    Endpoint endpoint;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(endpoint.address.data(), &in->sin_addr, 4);
        endpoint.port = ntohs(in->sin_port);
        return endpoint;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        endpoint.family = Endpoint::IPv6;
        std::memcpy(endpoint.address.data(), &in6->sin6_addr, 16);
        endpoint.port = ntohs(in6->sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

} // namespace

std::string endpointText(const Endpoint& endpoint)
{
    char text[INET6_ADDRSTRLEN] = "";
    const bool v4 = endpoint.family == Endpoint::IPv4;
    ::inet_ntop(v4 ? AF_INET : AF_INET6, endpoint.address.data(), text, sizeof text);
    const std::string port = std::to_string(endpoint.port);
    return v4 ? std::string(text) + ":" + port : "[" + std::string(text) + "]:" + port;
}

std::optional<Endpoint> numericEndpoint(const std::string& host, std::uint16_t port)
{
    Endpoint endpoint;
    endpoint.port = port;
    if (::inet_pton(AF_INET, host.c_str(), endpoint.address.data()) == 1)
        return endpoint;
    endpoint.family = Endpoint::IPv6;
    if (::inet_pton(AF_INET6, host.c_str(), endpoint.address.data()) == 1)
        return endpoint;
    return std::nullopt;
}

Result lookup(const std::string& host, std::uint16_t port, std::vector<Endpoint>& found)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (error != 0)
        return {Result::Failed, 0, error == EAI_SYSTEM ? errno : error};
    found.clear();
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        if (const auto endpoint = fromSockaddr(entry->ai_addr))
            found.push_back(*endpoint);
    ::freeaddrinfo(list);
    return found.empty() ? Result{Result::Failed, 0, EAI_NONAME} : done(std::int64_t(found.size()));
}

std::string lookupErrorText(int error)
{
    // The resolver's own numbers are negative; a positive one is errno's.
    return error < 0 ? ::gai_strerror(error) : errorText(error);
}

Result openTcp(Endpoint::Family family)
{
    const int fd = ::socket(family == Endpoint::IPv4 ? AF_INET : AF_INET6,
                            SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    // Out of descriptors or memory is never a matter of waiting.
    return fd < 0 ? Result{Result::Failed, 0, errno} : done(fd);
}

Result closeHandle(Handle handle)
{
    // Linux releases the descriptor even when close() reports EINTR, so it
    // is never retried.
    return ::close(handle) == 0 ? done(0) : Result{Result::Failed, 0, errno};
}

Result startConnect(Handle handle, const Endpoint& peer)
{
    sockaddr_storage address;
    const socklen_t size = toSockaddr(peer, address);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), size) == 0)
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

Result waitForEvents(std::span<Watch> watches, int timeoutMs)
{
    std::vector<pollfd> polled(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i)
        polled[i] = {watches[i].handle,
                     short((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0)), 0};
    const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
    if (ready < 0) {
        // An interrupt wakes the wait early; the caller looks and waits again.
        if (errno == EINTR)
            return done(0);
        return {Result::Failed, 0, errno};
    }
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short got = polled[i].revents;
        // An error or hang-up shows as readiness: the next call tells which.
        watches[i].readable = watches[i].read && (got & (POLLIN | POLLHUP | POLLERR));
        watches[i].writable = watches[i].write && (got & (POLLOUT | POLLHUP | POLLERR));
    }
    return done(ready);
}

namespace {

int interruptPipe[2] = {-1, -1};

extern "C" void noteInterrupt(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says it; nothing else may be done in a handler.
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

Handle interruptHandle()
{
    if (interruptPipe[0] < 0) {
        if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return InvalidHandle;
        struct sigaction action {};
        action.sa_handler = noteInterrupt;
        sigemptyset(&action.sa_mask);
        // System calls are not restarted: a wait returns at once.
        action.sa_flags = 0;
        ::sigaction(SIGINT, &action, nullptr);
    }
    return interruptPipe[0];
}

void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

Waker::Waker()
{
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        ends[0] = ends[1] = InvalidHandle;
}

Waker::~Waker()
{
    for (Handle end : ends)
        if (end != InvalidHandle)
            ::close(end);
}

void Waker::wake()
{
    const char byte = 1;
    // A pipe that is full is readable already.
    [[maybe_unused]] const ssize_t written = ::write(ends[1], &byte, 1);
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text;
}

} // namespace socketapi
