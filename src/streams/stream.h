#pragma once

// A connected byte stream over a socket of the system seam: plain TCP here,
// TLS in tlsstream.h. The command-line programs drive streams from their own
// event loops: each call does what it can without waiting and says, with
// WouldBlock, which readiness it waits for (wantsRead, wantsWrite).

#include "systemseam.h"

#include <memory>
#include <string>

class Stream {
public:
    virtual ~Stream() = default;

    sys::Handle handle() const { return socket.handle(); }

    // The TLS handshake, for a stream that has one: Done once data may
    // flow, WouldBlock while it waits for the network, Failed with
    // failureText() saying why.
    virtual sys::Result handshake() { return {}; }
    // One write and one read, with the seam's kinds.
    virtual sys::Result write(const char* data, std::size_t size) = 0;
    virtual sys::Result read(char* buffer, std::size_t size) = 0;
    // Ends the stream in order before its socket closes: TLS sends its
    // close_notify (without waiting for the peer's); TCP has nothing to
    // add to the close itself. Best effort, never waits.
    virtual sys::Result closeOrderly() { return {}; }
    // Whether a read that returned less than asked for took all there was,
    // so that the next read may wait for readiness: so for TCP; TLS may
    // hold bytes of a record back.
    virtual bool shortReadTakesAll() const { return false; }

    // What the last WouldBlock waits for.
    bool wantsRead() const { return want == Want::Read; }
    bool wantsWrite() const { return want == Want::Write; }

    // Why a call failed or closed, in the system's words.
    virtual std::string failureText(const sys::Result& result) const;
    // The failure is the peer's refusal of the handshake, though it came
    // after this side had finished its own (TLS 1.3 refuses so).
    virtual bool refusedInHandshake(const sys::Result&) const { return false; }

    // The socket underneath, for what the stream does not do itself (an
    // abortive close).
    sys::OwnedHandle& underlying() { return socket; }

protected:
    explicit Stream(sys::OwnedHandle socket)
        : socket(std::move(socket))
    {
    }
    enum class Want { Read, Write };
    Want want = Want::Read;
    sys::OwnedHandle socket;
};

// TCP as it is.
class PlainStream : public Stream {
public:
    explicit PlainStream(sys::OwnedHandle socket)
        : Stream(std::move(socket))
    {
    }
    sys::Result write(const char* data, std::size_t size) override;
    sys::Result read(char* buffer, std::size_t size) override;
    bool shortReadTakesAll() const override { return true; }
};

// Makes the stream that runs over a connected socket: plain TCP, or TLS.
class StreamFactory {
public:
    virtual ~StreamFactory() = default;
    // Nothing when the stream cannot be set up (the TLS library out of
    // memory, a setting it refuses), and problem says why: the connection
    // is then given up, never used unchecked.
    virtual std::unique_ptr<Stream> make(sys::OwnedHandle socket, std::string& problem) const = 0;
};

class PlainStreams : public StreamFactory {
public:
    std::unique_ptr<Stream> make(sys::OwnedHandle socket, std::string&) const override
    {
        return std::make_unique<PlainStream>(std::move(socket));
    }
};
