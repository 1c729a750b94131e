#pragma once

// The main window as the operator finds it, shown, with what would go to
// the error box recorded instead; the socket's notifications that the test
// names are noted in the recorder's sequence too.

#include "Unit1.h"
#include "clientsocket.h"
#include "testsupport.h"

#include <QStringList>

#include <memory>

struct WindowFixture {
    // The recorder outlives the window, which may be closed and gone
    // before the test's end.
    ErrorRecorder recorder;
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>();

    // noted: "connect", "disconnect", or both.
    explicit WindowFixture(const QStringList& noted = {})
    {
        ClientSocket* socket = form->ClientSocket1;
        for (const QString& name : noted) {
            if (name == "connect")
                recorder.note(socket->OnConnect, name);
            else if (name == "disconnect")
                recorder.note(socket->OnDisconnect, name);
            else
                qFatal("no notification %s", qPrintable(name));
        }
        form->show();
    }
};
