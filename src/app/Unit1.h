#pragma once

// Obrantis's main window, TForm1.
//
// The operator types an HL7 message into memMsg, connects ClientSocket1 to
// the address and port in ebIP and ebPort, and sends the message raw or in
// one MLLP frame; every chunk the peer sends back becomes one entry in
// memReply. The state of the client lives in the components, not in fields
// of the window: the connection in ClientSocket1 (shown in status panel 0
// and the enabled buttons), the texts and the framing switch in their
// controls, and the state of the exchange in whether Send is enabled.
//
// Message box to socket: SendClick takes memMsg's text, converts it to wire
// bytes (wiretext.h), wraps it when "Use MLP" is ticked (mllp.h) and hands
// it to ClientSocket1, which sends what the connection takes and queues the
// rest. Socket to reply box: the socket's readable event receives one chunk
// and runs ClientSocket1Read, which unwraps a whole frame when "Use MLP" is
// ticked, turns the bytes into visible text (wiretext.h) and adds it to
// memReply as one entry.
//
// Behaviour is in the handlers below, each called from the event loop inside
// guard(), so that an error ends the handler and is shown in the error box;
// the socket's notifications arrive the same way, one at a time, on the GUI
// thread. The layout is built in code: five bands and the anchored bottom
// panel (anchors.h), the splitter moving the border between them.

#include <QMainWindow>

#include <string>

class AnchoredPanel;
class ClientSocket;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class Splitter;
class StatusBar;
class TfrmAbout;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The client area below the menu bar at the opening size, also its minimum.
    static constexpr QSize ClientSize{336, 303};
    // Panel1's design size, to which the anchors of its contents refer.
    static constexpr QSize Panel1DesignSize{336, 192};

    // The area below the menu bar that holds the five bands.
    QWidget* clientArea() const;

    ClientSocket* ClientSocket1;
    StatusBar* StatusBar1;
    QPlainTextEdit* memMsg;
    Splitter* Splitter1;
    AnchoredPanel* Panel1;
    QLabel* Label1;
    QLineEdit* ebIP;
    QPushButton* Connect;
    QPushButton* Send;
    QLineEdit* ebPort;
    QLabel* Label2;
    QPushButton* Disconnect;
    QCheckBox* cbxMLP;
    QLabel* Panel2;
    QPlainTextEdit* memReply;
    QLabel* Label3;
    QMenuBar* MainMenu1;
    QMenu* Help1;
    QAction* About1;

    // The About window that start-up creates; Help > About shows it.
    TfrmAbout* frmAbout = nullptr;

    void ConnectClick(QObject* Sender);
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void ClientSocket1Connect(QObject* Sender, ClientSocket* Socket);
    void ClientSocket1Disconnect(QObject* Sender, ClientSocket* Socket);
    void ClientSocket1Read(QObject* Sender, ClientSocket* Socket);
    void DisconnectClick(QObject* Sender);
    void SendClick(QObject* Sender);
    void About1Click(QObject* Sender);

private:
    void buildLayout();
    void buildPanel1();
    void buildReplyBox();
    void nameAndOrder();
    void bindHandlers();
    // Disables a control without handing its focus on to the next one.
    void switchOff(QWidget* control);

    AnchoredPanel* client;
};
