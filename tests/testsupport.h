#pragma once

// Shared fixtures of the window's tests: an error recorder in place of the
// error box, and messages and replies that show any lost, doubled or
// reordered byte.

#include "clientsocket.h"
#include "errors.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextDocument>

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
