#pragma once

// A connected byte stream over a socket of socketapi.h: plain TCP here, TLS
// in tlsstream.h. The command-line sender drives it from its own wait loop:
// each call does what it can without waiting and says, with WouldBlock,
// which readiness it waits for (wantsRead, wantsWrite).

#include "socketapi.h"

#include <string>

class Stream {
public:
    virtual ~Stream() = default;

    socketapi::Handle handle() const { return socket.handle(); }

    // The stream's own opening work, a TLS handshake: Done once data may
    // flow, WouldBlock while it waits for the network, Failed with
    // failureText() saying why.
    virtual socketapi::Result open() { return {}; }
    // One write and one read, with socketapi's kinds.
    virtual socketapi::Result write(const char* data, std::size_t size) = 0;
    virtual socketapi::Result read(char* buffer, std::size_t size) = 0;

    // What the last WouldBlock waits for.
    bool wantsRead() const { return want == Want::Read; }
    bool wantsWrite() const { return want == Want::Write; }

    // Why a call failed or closed, in the system's words.
    virtual std::string failureText(const socketapi::Result& result) const;

protected:
    explicit Stream(socketapi::Socket socket)
        : socket(std::move(socket))
    {
    }
    enum class Want { Read, Write };
    Want want = Want::Read;
    socketapi::Socket socket;
};

// TCP as it is.
class PlainStream : public Stream {
public:
    explicit PlainStream(socketapi::Socket socket)
        : Stream(std::move(socket))
    {
    }
    socketapi::Result write(const char* data, std::size_t size) override;
    socketapi::Result read(char* buffer, std::size_t size) override;
};
