#pragma once

// The main window's TCP client: one non-blocking IPv4 connection to the
// address and port it is given, its network events brought onto the GUI
// thread by QSocketNotifier and reported through three notifications.
//
// The system's events map onto four:
//  - connect completed: writability while connecting; the attempt's outcome
//    either runs OnConnect or is raised as "Asynchronous socket error %d";
//  - data readable: readability. The event makes one receive of at most
//    ReceiveLimit bytes and sorts its outcome once: bytes run OnRead, which
//    takes them with receiveText(); the end of the stream is the peer's
//    orderly close and runs the close sequence; an abortive close (a reset)
//    is the close event carrying an error number, raised as "Asynchronous
//    socket error %d" and changing nothing else; a failed receive closes and
//    raises "... on API 'recv'";
//  - closed by the peer: the end of the stream, as above;
//  - ready for writing: writability while connected, which sends what
//    earlier sends left queued.
// Only while bytes are still queued for sending is a reset the failure of
// that send instead, closed and reported as such.
//
// What a handler may rely on: OnRead runs once for each receive that
// brought bytes, never with none; receiveText() within it gives exactly
// those bytes, once. No notification of this socket runs while another is
// still running: a notifier is off while its event is handled and on again
// only when a further event of its kind can follow, so a modal error box
// opened from a handler neither re-enters that handler nor sees the same
// event again, while the other notifier keeps running.

#include "errors.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "systemseam.h"

class QSocketNotifier;

// A failed socket call or a network event that carried an error.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// "Windows socket error: %s (%d), on API '%s'" for a failed call.
std::string socketCallErrorText(int error, std::string_view api);

class ClientSocket : public QObject {
    Q_OBJECT
public:
    using NotifyEvent = std::function<void(QObject* sender, ClientSocket* socket)>;

    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    // The address text, as typed; converted when an attempt starts.
    const std::string& Address() const { return address; }
    void setAddress(std::string text) { address = std::move(text); }

    // A 32-bit number whose low 16 bits are the port reached.
    std::int32_t Port() const { return port; }
    void setPort(std::int32_t number) { port = number; }

    // True exactly while a connection is established.
    bool Active() const { return state == State::Connected; }

    // Starts an attempt when not active; an attempt under way is replaced,
    // and its outcome is never reported.
    void open();

    // The close sequence: Active becomes false, OnDisconnect runs while the
    // socket is still open, then the socket is closed. Does nothing when no
    // socket is held. When bytes of earlier sends were still queued, it
    // raises afterwards with both counts ("Connection closed: 3145728 of
    // 8388611 bytes not sent"); so does an orderly close by the peer
    // ("Connection closed by peer: ...").
    void close();

    // Forgets the bytes still queued, so that a close that follows says
    // nothing of them: for the end of the program.
    void dropOutput();

    // One send call with all the bytes; the count it took. Bytes that the
    // connection does not take at once are kept and sent in order as it
    // becomes writable; a later send queues behind them. A failure runs the
    // close sequence and raises.
    std::int64_t sendText(std::string bytes);

    // The bytes that the readable event received, for its OnRead handler;
    // empty anywhere else, and on a second call.
    std::string receiveText();

    // The most that one receive takes. Winsock's count of waiting bytes is
    // what a single receive can take, which its buffers keep to tens of
    // kilobytes; Linux counts the whole queue, megabytes under a flood, and
    // one entry of that size would hold the window for a second. What stays
    // waiting is the next notification's.
    static constexpr std::size_t ReceiveLimit = 64 * 1024;

    // The system's handle of the socket held, or InvalidHandle.
    sys::Handle socketDescriptor() const { return socket.handle(); }

    // Bytes handed to sendText that the connection has not taken yet.
    std::size_t pendingOutput() const { return output.size() - outputOffset; }

    NotifyEvent OnConnect;
    NotifyEvent OnDisconnect;
    NotifyEvent OnRead;

private:
    enum class State { Closed, Connecting, Connected };
    // Bytes of the queued sends that never went out, of how many.
    struct Unsent {
        std::size_t bytes = 0;
        std::size_t of = 0;
    };

    void readReady();
    void writeReady();
    void connectCompleted();
    void flushOutput();
    // No further events of the socket held, nothing queued, not connected.
    void stopEvents();
    // Closes the socket held without a notification.
    void releaseSocket();
    // The close sequence itself; what was still queued when it began.
    Unsent closeSequence();
    static void raiseIfUnsent(const Unsent& unsent, std::string_view what);
    [[noreturn]] void failCall(int error, std::string_view api);

    std::string address = "127.0.0.1";
    std::int32_t port = 6711;
    State state = State::Closed;
    sys::OwnedHandle socket;
    QSocketNotifier* readNotifier;
    QSocketNotifier* writeNotifier;
    // Counts sockets, so that work begun on one is not finished on the next.
    std::uint64_t generation = 0;
    // What the readable event received, until its handler takes it; the
    // receive's own buffer, kept from one event to the next.
    std::string received;
    std::unique_ptr<char[]> receiveBuffer;
    std::string output;
    std::size_t outputOffset = 0;
    // The whole size of the sends whose bytes are still (partly) queued.
    std::size_t queuedTotal = 0;
};
