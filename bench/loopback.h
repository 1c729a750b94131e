#pragma once

// Plain sockets on loopback for the bench and its baselines: a listener
// whose every connection is served on a thread of its own, blocking
// clients, and the frame answering a fast HL7 listener does. Any failure
// ends the bench with the system's reason: a figure measured over a socket
// that did not work would be no figure.

#include "framereader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

[[noreturn]] inline void die(const char* what)
{
    std::perror(what);
    std::exit(2);
}

// A socket listening on 127.0.0.1 at a port the system picks.
inline int listenOnLoopback(bool blocking, std::uint16_t& port)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        die("listen");
    port = ntohs(address.sin_port);
    return fd;
}

// A client socket connected (or, not blocking, connecting) to the port.
inline int connectLoopback(std::uint16_t port, bool blocking = true)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            && errno != EINPROGRESS))
        die("connect");
    return fd;
}

inline bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        // A non-blocking socket's full buffer is tried again at once: the
        // bench's messages are small, and the wait is short.
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// How many frames end in what has come: each is answered in turn.
inline int framesEnded(FrameReader& reader, std::string_view bytes)
{
    std::string stray;
    reader.feed(bytes);
    int ended = 0;
    while (reader.nextFrame(stray))
        ++ended;
    return ended;
}

// Serves one connection as a fast HL7 listener does: each MLLP frame that
// comes is answered with the same acknowledgement.
inline void answerFrames(int fd, const std::string& ack)
{
    FrameReader reader;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        for (int n = framesEnded(reader, std::string_view(buffer, std::size_t(got))); n > 0; --n)
            if (!sendAll(fd, ack.data(), ack.size()))
                return;
    }
}

// A listener on 127.0.0.1 whose every connection is served, with plain
// blocking sockets, on a thread of its own.
class LoopbackListener {
public:
    explicit LoopbackListener(std::function<void(int fd)> serve)
        : serve(std::move(serve))
        , listener(listenOnLoopback(true, port))
    {
        acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return; // shut down
                std::lock_guard lock(mutex);
                connections.emplace_back([this, fd] {
                    this->serve(fd);
                    ::close(fd);
                });
            }
        });
    }
    ~LoopbackListener()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        acceptor.join();
        std::lock_guard lock(mutex);
        for (std::thread& t : connections)
            t.join();
    }

    std::uint16_t port = 0;

private:
    std::function<void(int)> serve;
    int listener = -1;
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> connections;
};
