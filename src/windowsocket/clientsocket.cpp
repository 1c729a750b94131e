#include "clientsocket.h"

#include "addresstext.h"

#include <QSocketNotifier>

#include <memory>
#include <string>
#include <utility>

namespace {

std::string asyncErrorText(int error)
{
    return "Asynchronous socket error " + std::to_string(error);
}

// The system's description without trailing blanks, line breaks and full
// stops, since the message goes on after it.
std::string trimmedErrorText(int error)
{
    std::string text = sys::errorText(error);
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

    const sys::Result opened = sys::openTcp();
    if (!opened.done())
        throw ESocketError("Can't create new socket");
    socket = sys::OwnedHandle(sys::Handle(opened.value));
    state = State::Connecting;

    if (address.empty()) {
        close();
        throw ESocketError("No address specified");
    }

    // setSocket leaves a notifier switched off.
    readNotifier->setSocket(socket.handle());
    writeNotifier->setSocket(socket.handle());
    const sys::Result started =
        sys::startConnect(socket.handle(), sys::Endpoint::ipv4(inetAddr(address), wirePort(port)));
    if (!started.done())
        failCall(started.error, "connect");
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
        sys::OwnedHandle& socket;
        ~CloseAfter()
        {
            if (socket.isOpen())
                socket.reset();
        }
    } closeAfter{socket};

    if (OnDisconnect)
        OnDisconnect(this, this);
    if (const sys::Result closed = socket.close(); !closed.done())
        throw ESocketError(socketCallErrorText(closed.error, "closesocket"));
    return unsent;
}

void ClientSocket::failCall(int error, std::string_view api)
{
    // The bytes still queued are part of this failure: no second report.
    closeSequence();
    throw ESocketError(socketCallErrorText(error, api));
}

std::int64_t ClientSocket::sendText(std::string bytes)
{
    if (state != State::Connected)
        return 0;
    if (pendingOutput() > 0) {
        // Earlier bytes still wait: these go out behind them.
        output.append(bytes);
        queuedTotal += bytes.size();
        return 0;
    }
    const sys::Result sent = sys::send(socket.handle(), bytes.data(), bytes.size());
    if (sent.kind == sys::Result::Closed || sent.kind == sys::Result::Failed)
        failCall(sent.error, "send");
    const auto taken = static_cast<std::size_t>(sent.value);
    if (taken < bytes.size()) {
        // The rest stays where it is: megabytes are not copied to be queued.
        queuedTotal = bytes.size();
        output = std::move(bytes);
        outputOffset = taken;
        writeNotifier->setEnabled(true);
    }
    return sent.value;
}

void ClientSocket::flushOutput()
{
    while (pendingOutput() > 0) {
        const sys::Result sent =
            sys::send(socket.handle(), output.data() + outputOffset, pendingOutput());
        if (sent.kind == sys::Result::WouldBlock)
            return;
        if (!sent.done())
            failCall(sent.error, "send");
        outputOffset += static_cast<std::size_t>(sent.value);
    }
    dropOutput();
    writeNotifier->setEnabled(false);
}

std::string ClientSocket::receiveText()
{
    return std::exchange(received, {});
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
    if (const sys::Result outcome = sys::connectOutcome(socket.handle()); !outcome.done()) {
        // A failed attempt leaves nothing to close in order: no notification.
        releaseSocket();
        throw ESocketError(asyncErrorText(outcome.error));
    }
    state = State::Connected;
    readNotifier->setEnabled(true);
    if (OnConnect)
        OnConnect(this, this);
}

void ClientSocket::readReady()
{
    // Off while the event is handled, so that a modal box opened by the
    // handler neither re-enters it nor sees this event again.
    readNotifier->setEnabled(false);
    const std::uint64_t current = generation;
    // After data or a spurious wake-up the next event may come; after an
    // abortive close it would only repeat the same error.
    bool listenAgain = false;
    guard([&] {
        if (state != State::Connected)
            return;
        if (!receiveBuffer)
            receiveBuffer = std::make_unique_for_overwrite<char[]>(ReceiveLimit);
        const sys::Result got = sys::receive(socket.handle(), receiveBuffer.get(), ReceiveLimit);
        switch (got.kind) {
        case sys::Result::Done:
            listenAgain = true;
            received.assign(receiveBuffer.get(), static_cast<std::size_t>(got.value));
            if (OnRead)
                OnRead(this, this);
            received.clear();
            return;
        case sys::Result::WouldBlock:
            listenAgain = true;
            return;
        case sys::Result::Closed:
            if (got.closedInOrder()) {
                // An orderly close by the peer. Bytes it will never take are
                // the operator's to know about, not to guess from
                // "Disconnected".
                raiseIfUnsent(closeSequence(), "Connection closed by peer");
                return;
            }
            // Bytes still queued for sending can never go out now: the
            // close is the failure of that send.
            if (pendingOutput() > 0)
                failCall(got.error, "send");
            // An abortive close: reported once; the connection stays as it
            // is until the operator ends it or a send fails.
            throw ESocketError(asyncErrorText(got.error));
        case sys::Result::Failed:
            failCall(got.error, "recv");
        }
    });
    if (listenAgain && generation == current && state == State::Connected)
        readNotifier->setEnabled(true);
}
