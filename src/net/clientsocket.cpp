#include "clientsocket.h"

#include "addresstext.h"

#include <QSocketNotifier>

#include <algorithm>
#include <string>

namespace {

std::string asyncErrorText(int error)
{
    return "Asynchronous socket error " + std::to_string(error);
}

// The system's description without trailing blanks, line breaks and full
// stops, since the message goes on after it.
std::string trimmedErrorText(int error)
{
    std::string text = socketapi::errorText(error);
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'
               || text.back() == '.' || text.back() == '\t'))
        text.pop_back();
    return text;
}

} // namespace

std::string socketCallErrorText(int error, std::string_view api)
{
    return "Windows socket error: " + trimmedErrorText(error) + " (" + std::to_string(error)
           + "), on API '" + std::string(api) + "'";
}

ClientSocket::ClientSocket(QObject* parent)
    : QObject(parent)
    , readNotifier(new QSocketNotifier(QSocketNotifier::Read, this))
    , writeNotifier(new QSocketNotifier(QSocketNotifier::Write, this))
{
    connect(readNotifier, &QSocketNotifier::activated, this, &ClientSocket::readReady);
    connect(writeNotifier, &QSocketNotifier::activated, this, &ClientSocket::writeReady);
}

ClientSocket::~ClientSocket()
{
    releaseSocket();
}

void ClientSocket::stopEvents()
{
    state = State::Closed;
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    dropOutput();
    ++generation;
}

void ClientSocket::releaseSocket()
{
    stopEvents();
    socket.reset();
}

void ClientSocket::open()
{
    if (Active())
        return;
    // One socket at a time: a pending attempt gives way to the new one.
    releaseSocket();

    int error = 0;
    const socketapi::Handle handle = socketapi::openTcp(error);
    if (handle == socketapi::InvalidHandle)
        throw ESocketError("Can't create new socket");
    socket = socketapi::Socket(handle);
    state = State::Connecting;

    if (address.empty()) {
        close();
        throw ESocketError("No address specified");
    }

    // setSocket leaves a notifier switched off.
    readNotifier->setSocket(handle);
    writeNotifier->setSocket(handle);
    error = socketapi::startConnect(handle, inetAddr(address), wirePort(port));
    if (error != 0)
        failCall(error, "connect");
    // Also a connect that completed at once is reported from the event loop:
    // the socket is writable then.
    writeNotifier->setEnabled(true);
}

void ClientSocket::close()
{
    raiseIfUnsent(closeSequence(), "Connection closed");
}

void ClientSocket::dropOutput()
{
    output.clear();
    outputOffset = 0;
    queuedTotal = 0;
}

void ClientSocket::raiseIfUnsent(const Unsent& unsent, std::string_view what)
{
    if (unsent.bytes > 0)
        throw ESocketError(std::string(what) + ": " + std::to_string(unsent.bytes) + " of "
                           + std::to_string(unsent.of) + " bytes not sent");
}

ClientSocket::Unsent ClientSocket::closeSequence()
{
    if (!socket.isOpen())
        return {};
    const Unsent unsent{pendingOutput(), queuedTotal};
    stopEvents();

    // The socket is closed after the notification, also when its handler
    // raises.
    struct CloseAfter {
        socketapi::Socket& socket;
        ~CloseAfter()
        {
            if (socket.isOpen())
                socket.reset();
        }
    } closeAfter{socket};

    if (OnDisconnect)
        OnDisconnect(this, this);
    if (const int error = socket.close(); error != 0)
        throw ESocketError(socketCallErrorText(error, "closesocket"));
    return unsent;
}

void ClientSocket::failCall(int error, std::string_view api)
{
    // The bytes still queued are part of this failure: no second report.
    closeSequence();
    throw ESocketError(socketCallErrorText(error, api));
}

std::int64_t ClientSocket::sendText(std::string_view bytes)
{
    if (state != State::Connected)
        return 0;
    if (pendingOutput() > 0) {
        // Earlier bytes still wait: these go out behind them.
        output.append(bytes);
        queuedTotal += bytes.size();
        return 0;
    }
    const socketapi::IoResult sent = socketapi::send(socket.handle(), bytes.data(), bytes.size());
    if (sent.error != 0 && !socketapi::wouldBlock(sent.error))
        failCall(sent.error, "send");
    if (static_cast<std::size_t>(sent.count) < bytes.size()) {
        output.assign(bytes.substr(static_cast<std::size_t>(sent.count)));
        outputOffset = 0;
        queuedTotal = bytes.size();
        writeNotifier->setEnabled(true);
    }
    return sent.count;
}

void ClientSocket::flushOutput()
{
    while (pendingOutput() > 0) {
        const socketapi::IoResult sent =
            socketapi::send(socket.handle(), output.data() + outputOffset, pendingOutput());
        if (sent.error != 0) {
            if (socketapi::wouldBlock(sent.error))
                return;
            failCall(sent.error, "send");
        }
        outputOffset += static_cast<std::size_t>(sent.count);
    }
    dropOutput();
    writeNotifier->setEnabled(false);
}

std::string ClientSocket::receiveText()
{
    if (state != State::Connected)
        return {};
    readRearmed = true;
    const socketapi::IoResult waiting = socketapi::bytesWaiting(socket.handle());
    if (waiting.error != 0)
        failCall(waiting.error, "recv");
    std::string bytes(std::min(static_cast<std::size_t>(waiting.count), ReceiveLimit), '\0');
    if (bytes.empty())
        return bytes;
    const socketapi::IoResult got = socketapi::receive(socket.handle(), bytes.data(), bytes.size());
    if (got.error != 0) {
        if (socketapi::wouldBlock(got.error))
            return {};
        failCall(got.error, "recv");
    }
    bytes.resize(static_cast<std::size_t>(got.count));
    return bytes;
}

void ClientSocket::writeReady()
{
    writeNotifier->setEnabled(false);
    guard([this] {
        if (state == State::Connecting)
            connectCompleted();
        else if (state == State::Connected && pendingOutput() > 0) {
            writeNotifier->setEnabled(true);
            flushOutput();
        }
    });
}

void ClientSocket::connectCompleted()
{
    if (const int error = socketapi::pendingError(socket.handle()); error != 0) {
        // A failed attempt leaves nothing to close in order: no notification.
        releaseSocket();
        throw ESocketError(asyncErrorText(error));
    }
    state = State::Connected;
    readNotifier->setEnabled(true);
    if (OnConnect)
        OnConnect(this, this);
}

void ClientSocket::readReady()
{
    readNotifier->setEnabled(false);
    const std::uint64_t current = generation;
    bool rearm = false;
    guard([&] {
        if (state != State::Connected)
            return;
        const socketapi::IoResult waiting = socketapi::bytesWaiting(socket.handle());
        if (waiting.error == 0 && waiting.count > 0) {
            readRearmed = false;
            if (OnRead)
                OnRead(this, this);
            rearm = readRearmed;
            return;
        }
        const socketapi::IoResult next = socketapi::peek(socket.handle());
        if (next.error == 0 && next.count == 0) {
            // An orderly close by the peer. Bytes it will never take are
            // the operator's to know about, not to guess from "Disconnected".
            raiseIfUnsent(closeSequence(), "Connection closed by peer");
            return;
        }
        if (next.error == 0 || socketapi::wouldBlock(next.error)) {
            rearm = true;
            return;
        }
        // Bytes still queued for sending can never go out now: the close
        // is the failure of that send.
        if (pendingOutput() > 0)
            failCall(next.error, "send");
        // An abortive close: reported once; the connection stays as it is
        // until the operator ends it or a send fails.
        throw ESocketError(asyncErrorText(next.error));
    });
    if (rearm && generation == current && state == State::Connected)
        readNotifier->setEnabled(true);
}
