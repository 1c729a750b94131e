#pragma once

// A listener on 127.0.0.1 at a port the system picks, run by the test in
// its own event loop. It keeps every connection it accepts and every byte
// each one sent, reads the MLLP frames that come and answers each as told:
// with nothing, with an ACK, or with a reply of the test's; and, on demand,
// with the faults of a real peer (answers in pieces or late, a close in
// the middle of a run, a reset, reading nothing).

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <vector>

class FakeListener : public QObject {
public:
    // What each whole frame is answered with.
    enum Answer {
        Nothing,    // counted and kept, never answered
        Acks,       // an ACK with code for the frame's control ID
        FixedReply, // reply, whatever came
    };

    FakeListener()
        : FakeListener(Nothing)
    {
    }
    explicit FakeListener(Answer answer)
        : answer(answer)
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback: %s", qPrintable(server.errorString()));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                connections.push_back({peer, {}, {}});
                const std::size_t index = connections.size() - 1;
                if (!autoRead)
                    peer->setReadBufferSize(16 * 1024);
                connect(peer, &QTcpSocket::readyRead, this, [this, index] {
                    if (autoRead)
                        serve(connections.at(index));
                });
            }
        });
    }
    // Answers every frame with reply.
    explicit FakeListener(const QByteArray& reply)
        : FakeListener(FixedReply)
    {
        this->reply = reply;
    }

    Answer answer;
    // The code of the ACKs.
    QByteArray code = "AA";
    // The control ID the ACKs acknowledge, whatever came; the frame's own
    // when empty.
    QByteArray answerId;
    QByteArray reply;
    // Bytes before and after each answer's frame.
    QByteArray prefix;
    QByteArray suffix;
    // Each answer goes out in this many writes, 20 ms apart.
    int pieces = 1;
    // Each answer stops after this many bytes (0: whole), its rest never sent.
    int cutAfter = 0;
    // Closes the connection on this message (counted over all), unanswered.
    int closeOn = 0;
    // The answer to this message (counted over all) waits stallMs.
    int stallOn = 0;
    int stallMs = 0;
    // Without frames: each read is a message, answered in two writes 50 ms
    // apart.
    bool raw = false;

    // The MLLP answer, unframed, to the message with control ID id.
    static QByteArray ack(const QByteArray& code, const QByteArray& id)
    {
        return "MSH|^~\\&|LIS|T|OBRANTIS|T|20261215||ACK^A01|A" + id + "|P|2.5\rMSA|" + code + "|"
               + id + "\r";
    }

    quint16 port() const { return server.serverPort(); }
    QString portText() const { return QString::number(port()); }
    QString target() const { return "127.0.0.1:" + portText(); }

    int connectionCount() const { return int(connections.size()); }
    QTcpSocket* peer(std::size_t index = 0) const { return connections.at(index).socket; }
    // What the connection sent, and what all sent, connection by connection.
    QByteArray bytes(std::size_t index = 0) const { return connections.at(index).bytes; }
    QByteArray received() const
    {
        QByteArray all;
        for (const Connection& connection : connections)
            all += connection.bytes;
        return all;
    }
    // The messages that came, over all connections; MSH-7 and MSH-10 of each
    // framed one, in order of arrival.
    int messageCount() const { return messages; }
    QList<QByteArray> times() const { return sendingTimes; }
    QList<QByteArray> ids() const { return controlIds; }

    // A listener that does not read by itself reads only when drained, and
    // answers nothing.
    void setAutoRead(bool on) { autoRead = on; }
    qint64 drain(std::size_t index, qint64 most)
    {
        const QByteArray got = peer(index)->read(most);
        connections.at(index).bytes += got;
        return got.size();
    }

    // Ends the connection with a reset instead of an orderly close.
    void reset(std::size_t index = 0)
    {
        linger noLinger{1, 0};
        ::setsockopt(int(peer(index)->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                     sizeof noLinger);
        peer(index)->abort();
    }

    QTcpServer server;

private:
    struct Connection {
        QTcpSocket* socket;
        QByteArray bytes;
        // Read and not yet a whole frame.
        QByteArray pending;
    };

    void serve(Connection& connection)
    {
        QTcpSocket* peer = connection.socket;
        const QByteArray got = peer->readAll();
        connection.bytes += got;
        if (raw) {
            ++messages;
            if (answer == Nothing)
                return;
            const QByteArray answered = answerTo(got);
            peer->write(answered.left(10));
            QTimer::singleShot(50, peer, [peer, answered] { peer->write(answered.mid(10)); });
            return;
        }
        // Only the new bytes can end a frame.
        qsizetype from = qMax<qsizetype>(0, connection.pending.size() - 1);
        connection.pending += got;
        for (qsizetype end; (end = connection.pending.indexOf("\x1c\r", from)) >= 0; from = 0) {
            const QByteArray frame = connection.pending.mid(1, end - 1);
            connection.pending.remove(0, end + 2);
            const QList<QByteArray> fields = frame.split('\r').first().split('|');
            sendingTimes += fields.value(6);
            controlIds += fields.value(9);
            if (++messages == closeOn) {
                peer->disconnectFromHost();
                return;
            }
            if (answer == Nothing)
                continue;
            QByteArray answered = prefix + "\x0b" + answerTo(frame) + "\x1c\r" + suffix;
            if (cutAfter > 0)
                answered.truncate(cutAfter);
            const int wait = messages == stallOn ? stallMs : 0;
            const qsizetype step = (answered.size() + pieces - 1) / pieces;
            for (int i = 0; i < pieces; ++i)
                QTimer::singleShot(
                    wait + 20 * i, peer,
                    [peer, piece = answered.mid(i * step, step)] { peer->write(piece); });
        }
    }

    QByteArray answerTo(const QByteArray& message) const
    {
        if (answer == FixedReply)
            return reply;
        if (!answerId.isEmpty())
            return ack(code, answerId);
        const QList<QByteArray> fields = message.split('\r').first().split('|');
        return ack(code, fields.value(9));
    }

    bool autoRead = true;
    std::vector<Connection> connections;
    int messages = 0;
    QList<QByteArray> sendingTimes;
    QList<QByteArray> controlIds;
};

// A port on loopback where nothing listens: one the system just handed out.
inline quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on loopback: %s", qPrintable(server.errorString()));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
