// The bench's baselines, each run as a process of its own so that it pays
// what any other program would for switching to and from ours: the plain
// clients and listeners that obrantis-send and obrantis-listen are measured
// against. Plain C-style code on blocking or epoll sockets, no Qt; frames
// found with the same frame reader, latencies read with the same
// histogram as the programs measured.
//
//   obrantis_baseline client-threads PORT MESSAGES CONNECTIONS
//   obrantis_baseline client-epoll   PORT MESSAGES CONNECTIONS
//       send MESSAGES frames of the load's message over CONNECTIONS, each
//       waiting for its reply; print "RATE P99_MS" (messages a second, the
//       99th-percentile round trip)
//   obrantis_baseline hold PORT MESSAGES CONNECTIONS
//       as client-epoll, then print "HELD REPLIES" and keep the connections
//       open, idle, until standard input ends
//   obrantis_baseline listen-threads
//   obrantis_baseline listen-epoll
//       answer each frame with a fixed ACK; print "PORT n" and serve until
//       ended

#include "baselines.h"
#include "framereader.h"
#include "histogram.h"
#include "mllp.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void printFigures(const LatencyHistogram& times, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("%f %f\n", double(times.count()) / seconds,
                std::chrono::duration<double, std::milli>(times.percentile(0.99)).count());
}

// How long the spinning clients ask before they sleep, as obrantis-send's
// workers do.
constexpr auto SpinFor = std::chrono::microseconds(50);

// A blocking thread a connection, each sending its share in order. spin:
// each asks for its reply without waiting for up to SpinFor, when it came
// that soon the last time, before it waits.
void clientThreads(std::uint16_t port, int messages, int connections, bool spin = false)
{
    const std::string frame = WrapMllpFrame(baselineMessage());
    std::vector<LatencyHistogram> times{std::size_t(connections)};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&, c] {
            const int fd = connectLoopback(port, true);
            FrameReader reader;
            std::string stray;
            char buffer[65536];
            bool lastShort = false;
            for (int i = c; i < messages; i += connections) {
                const auto sent = Clock::now();
                if (!sendAll(fd, frame.data(), frame.size()))
                    die("send");
                for (;;) {
                    if (reader.nextFrame(stray))
                        break;
                    ssize_t got = -1;
                    if (spin && lastShort)
                        while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) < 0
                               && errno == EAGAIN && Clock::now() - sent < SpinFor) {
                        }
                    if (got < 0)
                        got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got <= 0)
                        die("recv");
                    reader.feed(std::string_view(buffer, std::size_t(got)));
                }
                lastShort = Clock::now() - sent < SpinFor;
                times[std::size_t(c)].record(Clock::now() - sent);
            }
            ::close(fd);
        });
    for (std::thread& client : clients)
        client.join();
    const auto elapsed = Clock::now() - start;
    for (std::size_t c = 1; c < times.size(); ++c)
        times[0].merge(times[c]);
    printFigures(times[0], elapsed);
}

// One thread driving every connection through epoll. spin: it asks for
// events for up to SpinFor before it sleeps, when they came that soon the
// last time.
class EpollClient {
public:
    EpollClient(std::uint16_t port, int messages, int connections, bool spin)
        : clients(std::size_t(connections))
        , poller(::epoll_create1(EPOLL_CLOEXEC))
        , spin(spin)
    {
        if (poller < 0)
            die("epoll_create1");
        for (int c = 0; c < connections; ++c) {
            ClientConnection& client = clients[std::size_t(c)];
            client.fd = connectLoopback(port, false);
            client.left = (messages - c + connections - 1) / connections;
            watch(c, EPOLL_CTL_ADD, EPOLLOUT);
            running += client.left > 0;
        }
    }
    ~EpollClient()
    {
        for (ClientConnection& client : clients)
            ::close(client.fd);
        ::close(poller);
    }

    void run()
    {
        epoll_event events[64];
        bool lastShort = false;
        while (running > 0) {
            const auto before = Clock::now();
            int ready = 0;
            if (spin && lastShort)
                while ((ready = ::epoll_wait(poller, events, 64, 0)) == 0
                       && Clock::now() - before < SpinFor) {
                }
            if (ready <= 0)
                ready = ::epoll_wait(poller, events, 64, -1);
            lastShort = Clock::now() - before < SpinFor;
            if (ready < 0 && errno != EINTR)
                die("epoll_wait");
            for (int i = 0; i < ready; ++i)
                take(int(events[i].data.u32), events[i].events);
        }
    }

    LatencyHistogram times;

private:
    struct ClientConnection {
        int fd = -1;
        int left = 0;
        Clock::time_point sent;
        FrameReader reader;
    };

    void watch(int c, int operation, std::uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.u32 = std::uint32_t(c);
        if (::epoll_ctl(poller, operation, clients[std::size_t(c)].fd, &event) != 0)
            die("epoll_ctl");
    }

    void take(int c, std::uint32_t events)
    {
        ClientConnection& client = clients[std::size_t(c)];
        bool sendNext = false;
        if (events & EPOLLOUT) {
            // Connected: the first message, then only replies matter.
            watch(c, EPOLL_CTL_MOD, EPOLLIN);
            sendNext = true;
        } else {
            const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                die("recv");
            client.reader.feed(std::string_view(buffer, std::size_t(got)));
            if (client.reader.nextFrame(stray)) {
                times.record(Clock::now() - client.sent);
                sendNext = --client.left > 0;
                running -= client.left == 0;
            }
        }
        if (sendNext) {
            client.sent = Clock::now();
            if (!sendAll(client.fd, frame.data(), frame.size()))
                die("send");
        }
    }

    const std::string frame = WrapMllpFrame(baselineMessage());
    std::vector<ClientConnection> clients;
    const int poller;
    const bool spin;
    int running = 0;
    char buffer[65536];
    std::string stray;
};

// hold: once every reply has come, print "HELD replies" and keep the
// connections open, idle, until standard input ends.
void clientEpoll(std::uint16_t port, int messages, int connections, bool hold = false,
                 bool spin = false)
{
    const auto start = Clock::now();
    EpollClient client(port, messages, connections, spin);
    client.run();
    const auto elapsed = Clock::now() - start;
    if (hold) {
        std::printf("HELD %lld\n", static_cast<long long>(client.times.count()));
        std::fflush(stdout);
        char buffer[4096];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return;
    }
    printFigures(client.times, elapsed);
}

// A listening socket on loopback, its port printed for the bench.
int listenForTheBench(bool blocking)
{
    std::uint16_t port = 0;
    const int fd = listenOnLoopback(blocking, port);
    std::printf("PORT %u\n", unsigned(port));
    std::fflush(stdout);
    return fd;
}

// Each frame that comes is answered with the same acknowledgement.
bool answer(int fd, FrameReader& reader, std::string_view bytes)
{
    static const std::string ack = WrapMllpFrame(baselineAck());
    for (int n = framesEnded(reader, bytes); n > 0; --n)
        if (!sendAll(fd, ack.data(), ack.size()))
            return false;
    return true;
}

// A blocking thread a connection.
void listenThreads()
{
    const int listener = listenForTheBench(true);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            die("accept");
        std::thread([fd] {
            FrameReader reader;
            char buffer[65536];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                if (!answer(fd, reader, std::string_view(buffer, std::size_t(got))))
                    break;
            ::close(fd);
        }).detach();
    }
}

// One thread, every connection in one epoll.
void listenEpoll()
{
    const int listener = listenForTheBench(false);
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    if (poller < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event) != 0)
        die("epoll");
    std::vector<FrameReader> readers(65536);
    char buffer[65536];
    epoll_event events[256];
    for (;;) {
        const int ready = ::epoll_wait(poller, events, 256, -1);
        if (ready < 0 && errno != EINTR)
            die("epoll_wait");
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (int accepted; (accepted = ::accept4(listener, nullptr, nullptr,
                                                         SOCK_NONBLOCK | SOCK_CLOEXEC))
                                   >= 0;) {
                    if (std::size_t(accepted) >= readers.size()) {
                        ::close(accepted);
                        continue;
                    }
                    readers[std::size_t(accepted)].clear();
                    epoll_event added{};
                    added.events = EPOLLIN;
                    added.data.fd = accepted;
                    if (::epoll_ctl(poller, EPOLL_CTL_ADD, accepted, &added) != 0)
                        die("epoll_ctl");
                }
                continue;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN)
                || (got > 0
                    && !answer(fd, readers[std::size_t(fd)],
                               std::string_view(buffer, std::size_t(got))))) {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
            }
        }
    }
}

} // namespace

// The plain loop of the listener's keeping: each message in a file of the
// folder made without a name (O_TMPFILE), written, and named whole
// (linkat), as many as asked; its time is measured from outside.
void saveLoop(const char* path, int files)
{
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        die("open");
    const std::string& message = baselineMessage();
    char name[64];
    char proc[64];
    for (int i = 0; i < files; ++i) {
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, message.data(), message.size()) != ssize_t(message.size()))
            die("write");
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        std::snprintf(name, sizeof name, "%09d.hl7", i);
        if (::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) != 0)
            die("linkat");
        ::close(fd);
    }
    ::close(folder);
}

int main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "listen-threads")
        listenThreads();
    else if (what == "listen-epoll")
        listenEpoll();
    else if (argc == 4 && what == "save-loop") {
        saveLoop(argv[2], std::atoi(argv[3]));
        return 0;
    } else if (argc == 5 && what == "hold") {
        // As many descriptors as the system allows: a thousand connections.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        clientEpoll(std::uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                    true);
        return 0;
    } else if (argc == 5 && what.starts_with("client-")) {
        const auto port = std::uint16_t(std::atoi(argv[2]));
        const int messages = std::atoi(argv[3]);
        const int connections = std::atoi(argv[4]);
        if (what == "client-threads" || what == "client-spin-threads")
            clientThreads(port, messages, connections, what == "client-spin-threads");
        else if (what == "client-epoll" || what == "client-spin")
            clientEpoll(port, messages, connections, false, what == "client-spin");
        else
            return 2;
        return 0;
    }
    std::fprintf(stderr, "usage: obrantis_baseline client-threads|client-spin-threads|client-epoll|"
                         "client-spin|hold PORT "
                         "MESSAGES CONNECTIONS | listen-threads | listen-epoll\n");
    return 2;
}
