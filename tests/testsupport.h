#pragma once

// Shared fixtures: an error recorder in place of the error box, and a
// loopback listener that the test runs itself.

#include "clientsocket.h"
#include "errors.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>
#include <vector>

// Records what would go to the error box, and every event the test notes,
// in one sequence, so that tests can check the order of both.
struct ErrorRecorder {
    QStringList errors;
    QStringList events;
    ErrorPresenter previous;

    ErrorRecorder()
    {
        previous = setErrorPresenter([this](const std::string& message) {
            errors << QString::fromStdString(message);
            events << "error: " + QString::fromStdString(message);
        });
    }
    ~ErrorRecorder() { setErrorPresenter(previous); }

    // Notes each run of the notification in the sequence, then lets the
    // handler bound to it run.
    void note(ClientSocket::NotifyEvent& event, const QString& name)
    {
        event = [this, name, handler = event](QObject* sender, ClientSocket* socket) {
            events << name;
            handler(sender, socket);
        };
    }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;
};

// A listener on 127.0.0.1 at a port the system picks. It keeps every
// connection it accepts and everything each one sent.
class Listener : public QObject {
public:
    Listener()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback: %s", qPrintable(server.errorString()));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                peers.push_back(peer);
                received.push_back({});
                const std::size_t index = peers.size() - 1;
                if (!autoRead)
                    peer->setReadBufferSize(16 * 1024);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer, index] {
                    if (autoRead)
                        received[index] += peer->readAll();
                });
            }
        });
    }

    quint16 port() const { return server.serverPort(); }
    QString portText() const { return QString::number(port()); }
    QTcpSocket* peer(std::size_t index = 0) const { return peers.at(index); }
    int connectionCount() const { return static_cast<int>(peers.size()); }
    QByteArray bytes(std::size_t index = 0) const { return received.at(index); }

    // A listener that does not read by itself reads only when drained.
    void setAutoRead(bool on) { autoRead = on; }
    qint64 drain(std::size_t index, qint64 most)
    {
        const QByteArray got = peer(index)->read(most);
        received.at(index) += got;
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
    bool autoRead = true;
    std::vector<QTcpSocket*> peers;
    std::vector<QByteArray> received;
};

// A port on loopback where nothing listens: one the system just handed out.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A message of numbered segments, at least size bytes on the wire, so that
// any lost, doubled or reordered piece shows: the text as a box holds it
// (lines), and the bytes that go out for it (CR LF between lines).
struct NumberedMessage {
    QString text;
    QByteArray wire;
};
inline NumberedMessage numberedMessage(qsizetype size)
{
    NumberedMessage message;
    for (int i = 0; message.wire.size() < size; ++i) {
        const QString line = QString("OBX|%1|ST|||%2").arg(i).arg(QString(60, QChar('a' + i % 26)));
        message.text += line + '\n';
        message.wire += line.toLatin1() + "\r\n";
    }
    return message;
}

// Numbered segments each ending in CR, as a peer sends them.
inline QByteArray numberedSegments(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 128);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "ZSG|" + QByteArray::number(i) + "|" + QByteArray(60, char('a' + i % 26)) + "\r";
    return bytes;
}

// The bytes that a reply box shows, for replies of printable bytes and CR:
// each CR shows as its mark before a line break, and the entries are
// separated by plain breaks.
inline QByteArray bytesShown(QPlainTextEdit* box)
{
    QString shown = box->document()->toRawText();
    shown.remove(QChar::ParagraphSeparator);
    shown.replace(QChar(0x240D), QChar('\r'));
    return shown.toLatin1();
}
