// POSIX implementation of the system seam (systemseam.h), after the manner
// of a native socket engine: each function is one system call, EINTR is
// retried where the call can simply be made again, and classify() sorts
// every error number once.

#include "systemseam.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace sys {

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

Result failed(int error)
{
    return {Result::Failed, 0, error};
}

// Milliseconds until the deadline for a wait, rounded up so that a wait
// never ends before it; -1 for no deadline.
int millisUntil(Deadline deadline)
{
    if (deadline == NoDeadline)
        return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const double ms = std::ceil(std::chrono::duration<double, std::milli>(left).count());
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

// The same to the nanosecond, for epoll_pwait2; null for no deadline. A
// paced sender's messages fall due every few microseconds, and a timer
// rounded to the millisecond would send them up to a millisecond late.
const timespec* timeUntil(Deadline deadline, timespec& left)
{
    if (deadline == NoDeadline)
        return nullptr;
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
    left.tv_sec = time_t(ns / 1000000000);
    left.tv_nsec = long(ns % 1000000000);
    return &left;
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

Endpoint Endpoint::any(Family family, std::uint16_t port)
{
    Endpoint endpoint;
    endpoint.family = family;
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
    // Fails only for a family it does not know or a buffer too small, which
    // these are not; the text says so all the same.
    if (!::inet_ntop(v4 ? AF_INET : AF_INET6, endpoint.address.data(), text, sizeof text))
        return "(an address that cannot be written: " + errorText(errno) + ")";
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

namespace {

// Each write goes at once: a message and its answer are one write each,
// and Nagle's algorithm would hold a small one back until the peer's
// delayed acknowledgement (some 40 ms on Linux). False, with errno set,
// when the option cannot be set.
bool sendAtOnce(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

} // namespace

Result openTcp(Endpoint::Family family)
{
    const int fd = ::socket(family == Endpoint::IPv4 ? AF_INET : AF_INET6,
                            SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    // Out of descriptors or memory is never a matter of waiting.
    if (fd < 0)
        return Result{Result::Failed, 0, errno};
    if (!sendAtOnce(fd)) {
        const int error = errno;
        ::close(fd);
        return Result{Result::Failed, 0, error};
    }
    return done(fd);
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

Result waitForEvents(std::span<Watch> watches, Deadline deadline)
{
    if (const int error = seldomFailure(Seldom::HandleWait))
        return failed(error);
    std::vector<pollfd> polled(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i)
        polled[i] = {watches[i].handle,
                     short((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0)), 0};
    int ready;
    // A signal wakes poll early; the wait goes on until the deadline.
    while ((ready = ::poll(polled.data(), polled.size(), millisUntil(deadline))) < 0)
        if (errno != EINTR)
            return failed(errno);
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short got = polled[i].revents;
        // A handle that is not open would wake every wait at once, forever.
        if (got & POLLNVAL)
            return failed(EBADF);
        // An error or hang-up shows as readiness: the next call tells which.
        watches[i].readable = watches[i].read && (got & (POLLIN | POLLHUP | POLLERR));
        watches[i].writable = watches[i].write && (got & (POLLOUT | POLLHUP | POLLERR));
    }
    return done(ready);
}

namespace {

epoll_event pollerEvent(std::uint64_t id, bool read, bool write)
{
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    event.data.u64 = id;
    return event;
}

} // namespace

Poller::Poller()
    : handle(::epoll_create1(EPOLL_CLOEXEC))
    , made(handle < 0 ? failed(errno) : done(0))
{
}

Poller::~Poller()
{
    if (handle >= 0)
        ::close(handle);
}

Result Poller::add(Handle watched, std::uint64_t id, bool read, bool write)
{
    if (const int error = seldomFailure(Seldom::PollerAdd))
        return failed(error);
    epoll_event event = pollerEvent(id, read, write);
    return ::epoll_ctl(handle, EPOLL_CTL_ADD, watched, &event) == 0 ? done(0) : failed(errno);
}

Result Poller::change(Handle watched, std::uint64_t id, bool read, bool write)
{
    if (const int error = seldomFailure(Seldom::PollerChange))
        return failed(error);
    epoll_event event = pollerEvent(id, read, write);
    return ::epoll_ctl(handle, EPOLL_CTL_MOD, watched, &event) == 0 ? done(0) : failed(errno);
}

Result Poller::remove(Handle watched)
{
    return ::epoll_ctl(handle, EPOLL_CTL_DEL, watched, nullptr) == 0 ? done(0) : failed(errno);
}

Result Poller::wait(std::span<Event> events, Deadline deadline)
{
    if (const int error = seldomFailure(Seldom::PollerWait))
        return failed(error);
    constexpr std::size_t Batch = 256;
    epoll_event got[Batch];
    const int room = int(std::min(events.size(), Batch));
    int ready;
    // A signal wakes the wait early; it goes on until the deadline. Kernels
    // before 5.11 have no epoll_pwait2, and wait to the millisecond.
    static std::atomic<bool> precise = true;
    for (;;) {
        timespec left;
        ready = precise ? ::epoll_pwait2(handle, got, room, timeUntil(deadline, left), nullptr)
                        : ::epoll_wait(handle, got, room, millisUntil(deadline));
        if (ready >= 0)
            break;
        if (errno == ENOSYS && precise)
            precise = false;
        else if (errno != EINTR)
            return failed(errno);
    }
    for (int i = 0; i < ready; ++i) {
        const std::uint32_t flags = got[i].events;
        // An error or hang-up shows as readiness: the next call tells which.
        events[std::size_t(i)] = {got[i].data.u64, (flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                                  (flags & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0};
    }
    return done(ready);
}

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void noteStopSignal(int signal)
{
    const int saved = errno;
    // The signal's number, so that the reader knows which came.
    const char byte = char(signal);
    // A full pipe already says it; nothing else may be done in a handler.
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

Result stopSignalHandle(bool terminateToo)
{
    if (const int error = seldomFailure(Seldom::SignalSetUp))
        return failed(error);
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return failed(errno);
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls are not restarted: a wait returns at once and goes on
    // with the pipe readable.
    action.sa_flags = 0;
    if (::sigaction(SIGINT, &action, nullptr) != 0
        || (terminateToo && ::sigaction(SIGTERM, &action, nullptr) != 0))
        return failed(errno);
    return done(stopPipe[0]);
}

Result takeStopSignal(Handle handle)
{
    char byte = 0;
    const ssize_t got = ::read(handle, &byte, 1);
    if (got == 1)
        return done(byte);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Result{Result::WouldBlock}
                                                                : failed(got < 0 ? errno : EIO);
}

void exitNow(int status)
{
    std::_Exit(status);
}

Result ignoreBrokenPipes()
{
    return ::signal(SIGPIPE, SIG_IGN) == SIG_ERR ? failed(errno) : done(0);
}

Result holdStandardHandles()
{
    for (const int fd : {0, 1, 2}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free number: this one.
        const int held = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (held < 0)
            return failed(errno);
        if (held != fd) {
            ::close(held);
            return failed(EBADF);
        }
    }
    return done(0);
}

bool isTerminal(Handle handle)
{
    return ::isatty(handle) == 1;
}

Waker::Waker()
{
    if (const int error = seldomFailure(Seldom::WakerMake)) {
        made = failed(error);
        return;
    }
    // An eventfd: one counter that a single read empties, however many
    // wake-ups came.
    handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handle_ < 0) {
        made = failed(errno);
        handle_ = InvalidHandle;
    }
}

Waker::~Waker()
{
    if (handle_ != InvalidHandle)
        ::close(handle_);
}

void Waker::wake()
{
    const std::uint64_t one = 1;
    // It fails only with EAGAIN, for a counter at its top: readable already,
    // which is all a wake-up is for (or EBADF for a waker that could not be
    // made, which status() said).
    [[maybe_unused]] const ssize_t written = ::write(handle_, &one, sizeof one);
}

void Waker::settle()
{
    std::uint64_t count = 0;
    // It fails only with EAGAIN, when nothing woke it: not readable, as
    // settling asks.
    [[maybe_unused]] const ssize_t read = ::read(handle_, &count, sizeof count);
}

std::string errorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text;
}

Result resetOnClose(Handle handle)
{
    // A linger time of zero: the close sends a reset and drops what is
    // queued.
    const linger option{1, 0};
    return ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0 ? done(0)
                                                                                    : failed(errno);
}

Result bindTo(Handle handle, const Endpoint& local)
{
    const int on = 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return failed(errno);
    if (local.family == Endpoint::IPv6
        && ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
        return failed(errno);
    sockaddr_storage address;
    const socklen_t size = toSockaddr(local, address);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&address), size) == 0 ? done(0)
                                                                                  : failed(errno);
}

Result startListening(Handle handle)
{
    return ::listen(handle, SOMAXCONN) == 0 ? done(0) : failed(errno);
}

Result localEndpoint(Handle handle, Endpoint& local)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return failed(errno);
    const auto endpoint = fromSockaddr(reinterpret_cast<const sockaddr*>(&address));
    if (!endpoint)
        return failed(EAFNOSUPPORT);
    local = *endpoint;
    return done(0);
}

Result accept(Handle handle, Endpoint& peer)
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = ::accept4(handle, reinterpret_cast<sockaddr*>(&address), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (const auto endpoint = fromSockaddr(reinterpret_cast<const sockaddr*>(&address)))
                peer = *endpoint;
            if (sendAtOnce(fd))
                return done(fd);
            // Not a connection that can be served as it must: the next.
            ::close(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
            continue;
        // A connection that went away while it waited: take the next.
        case ECONNABORTED:
        case EPROTO:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {Result::WouldBlock, 0, errno};
        default:
            return failed(errno);
        }
    }
}

bool outOfDescriptors(const Result& result)
{
    return result.kind == Result::Failed
           && (result.error == EMFILE || result.error == ENFILE || result.error == ENOBUFS
               || result.error == ENOMEM);
}

Result raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return failed(errno);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return failed(errno);
    }
    return done(std::int64_t(limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : limit.rlim_cur));
}

Result openFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? failed(errno) : done(fd);
}

Result openFolderItself(const std::string& path)
{
    // A trailing "/" would make the system follow a link in the last name.
    std::string named = path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    const int fd = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? failed(errno) : done(fd);
}

Result linkCount(Handle handle)
{
    struct stat status {};
    return ::fstat(handle, &status) == 0 ? done(std::int64_t(status.st_nlink)) : failed(errno);
}

Result makeFolders(const std::string& path, unsigned mode)
{
    // Each folder on the way, from the top; one that is there already is
    // taken as it is.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        if (!step.empty() && ::mkdir(step.c_str(), mode) != 0 && errno != EEXIST)
            return failed(errno);
        if (end == std::string::npos)
            return done(0);
    }
}

Result createFileIn(Handle folder, const std::string& name, unsigned mode)
{
    // A plain name only: nothing that leads out of the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failed(EINVAL);
    for (;;) {
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0)
            return done(fd);
        if (errno != EINTR)
            return failed(errno);
    }
}

Result writeAll(Handle file, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(file, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        data.remove_prefix(std::size_t(written));
    }
    return done(0);
}

Result flushToDisk(Handle handle)
{
    return ::fsync(handle) == 0 ? done(0) : failed(errno);
}

Result createUnnamedIn(Handle folder, unsigned mode)
{
    for (;;) {
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0)
            return done(fd);
        if (errno != EINTR)
            return failed(errno);
    }
}

Result linkIn(Handle folder, Handle file, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failed(EINVAL);
    // Linking a descriptor itself (AT_EMPTY_PATH) needs a privilege; its
    // name under /proc does not.
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, path.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? done(0)
               : failed(errno);
}

Result renameIn(Handle folder, const std::string& from, const std::string& to, bool replace)
{
    if (to.empty() || to.find('/') != std::string::npos || from.find('/') != std::string::npos)
        return failed(EINVAL);
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), replace ? 0 : RENAME_NOREPLACE)
                   == 0
               ? done(0)
               : failed(errno);
}

Result removeIn(Handle folder, const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return failed(EINVAL);
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? done(0) : failed(errno);
}

Result threadProcessorTime(std::thread::native_handle_type thread)
{
    clockid_t clock{};
    // pthread_getcpuclockid returns its error rather than setting errno.
    if (const int error = ::pthread_getcpuclockid(thread, &clock); error != 0)
        return failed(error);
    timespec used{};
    if (::clock_gettime(clock, &used) != 0)
        return failed(errno);
    return done(std::int64_t(used.tv_sec) * 1000000000 + used.tv_nsec);
}

Result nameThread(std::thread::native_handle_type thread, const char* name)
{
    // pthread_setname_np returns its error rather than setting errno.
    const int error = ::pthread_setname_np(thread, name);
    return error == 0 ? done(0) : failed(error);
}

Result fileMode(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? done(status.st_mode & 07777) : failed(errno);
}

// --- Failures on demand -------------------------------------------------

// The stand-in: nothing fails on demand in what ships. Weak, so that a
// test's definition takes its place; and so never inlined here.
__attribute__((weak)) int seldomFailure(Seldom)
{
    return 0;
}

} // namespace sys
