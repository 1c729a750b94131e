#include "Unit1.h"

#include "addresstext.h"
#include "anchors.h"
#include "clientsocket.h"
#include "errors.h"
#include "frmAboutBox.h"
#include "memo.h"
#include "mllp.h"
#include "splitter.h"
#include "statusbar.h"
#include "wiretext.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <functional>

namespace {

template <class T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

Memo* makeTextBox(QWidget* parent, const char* name)
{
    auto* box = named(new Memo(parent), name);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines break at the box's width wherever they reach it. Looking for word
    // boundaries costs time that grows with the square of a line's length: a
    // megabyte of base64 without a blank would hold the window for a minute.
    box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setTabChangesFocus(true);
    return box;
}

QPushButton* makeButton(QWidget* parent, const char* name, bool enabled)
{
    auto* b = named(new QPushButton(QString::fromLatin1(name), parent), name);
    // No button is the window's default: Enter in another control never
    // presses one. Enter on a focused button presses that button, as Space
    // does; outside a dialog, that is all that auto-default means in Qt.
    b->setAutoDefault(true);
    b->setDefault(false);
    b->setEnabled(enabled);
    return b;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, Qt::Alignment alignment)
{
    auto* l = named(new QLabel(QString::fromLatin1(caption), parent), name);
    l->setAlignment(alignment);
    return l;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("Form1");
    buildLayout();
    bindHandlers();
    guard([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    guard([this] { FormDestroy(this); });
}

QWidget* TForm1::clientArea() const
{
    return client;
}

void TForm1::buildLayout()
{
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);

    client = new AnchoredPanel(ClientSize, this);
    client->setObjectName("ClientArea");
    client->setMinimumSize(ClientSize);
    setCentralWidget(client);

    // In the order of declaration; later siblings lie above earlier ones.
    ClientSocket1 = named(new ClientSocket(this), "ClientSocket1");

    StatusBar1 = named(new StatusBar({100, 100, -1}, client), "StatusBar1");
    StatusBar1->setFont(QApplication::font());

    Memo* message = makeTextBox(client, "memMsg");
    message->takesDroppedFiles = true;
    memMsg = message;

    Splitter1 = named(new Splitter(client), "Splitter1");

    Panel1 = named(new AnchoredPanel(Panel1DesignSize, client), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    buildPanel1();

    Panel2 = makeLabel(client, "Panel2", "Message to Send", Qt::AlignCenter);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);

    // The five bands, from the edges inward: the splitter sets the height of
    // the bottom panel, the band beyond it.
    AnchorLayout& bands = client->anchorLayout();
    bands.addBand(Panel2, Band::Top, 21);
    bands.addBand(StatusBar1, Band::Bottom, 19);
    bands.addBand(Panel1, Band::Bottom, Panel1DesignSize.height());
    bands.addBand(Splitter1, Band::Bottom, 3);
    bands.addBand(memMsg, Band::Fill);

    buildReplyBox();
    MainMenu1 = named(new QMenuBar(this), "MainMenu1");
    setMenuBar(MainMenu1);
    Help1 = named(MainMenu1->addMenu("&Help"), "Help1");
    About1 = named(Help1->addAction("&About"), "About1");

    nameAndOrder();
    move(198, 109);
    resize(ClientSize.width(), ClientSize.height() + MainMenu1->heightForWidth(ClientSize.width()));
}

// The bottom panel's connection controls, anchored to its bottom edge.
void TForm1::buildPanel1()
{
    constexpr Anchors bottom = Anchor::Bottom;
    Label1 = makeLabel(Panel1, "Label1", "Connect To:", Qt::AlignRight | Qt::AlignVCenter);
    Panel1->anchorLayout().add(Label1, {5, 143, 69, 15}, bottom);
    ebIP = named(new QLineEdit(Panel1), "ebIP");
    Panel1->anchorLayout().add(ebIP, {78, 141, 97, 21}, bottom);
    Connect = makeButton(Panel1, "Connect", true);
    Panel1->anchorLayout().add(Connect, {4, 167, 69, 23}, bottom);
    Send = makeButton(Panel1, "Send", false);
    Panel1->anchorLayout().add(Send, {241, 167, 69, 23}, bottom);
    ebPort = named(new QLineEdit(Panel1), "ebPort");
    Panel1->anchorLayout().add(ebPort, {229, 141, 83, 21}, bottom);
    Label2 = makeLabel(Panel1, "Label2", "Port:", Qt::AlignRight | Qt::AlignVCenter);
    Panel1->anchorLayout().add(Label2, {180, 143, 44, 15}, bottom);
    Disconnect = makeButton(Panel1, "Disconnect", false);
    Panel1->anchorLayout().add(Disconnect, {76, 167, 69, 23}, bottom);
    cbxMLP = named(new QCheckBox("Use MLP", Panel1), "cbxMLP");
    cbxMLP->setChecked(false);
    Panel1->anchorLayout().add(cbxMLP, {137, 122, 72, 17}, bottom);

}

// The reply box and its title, at the top of the bottom panel.
void TForm1::buildReplyBox()
{
    memReply = makeTextBox(Panel1, "memReply");
    Panel1->anchorLayout().add(memReply, {0, 20, 336, 101},
                               Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom);
    Label3 = makeLabel(Panel1, "Label3", "Reply Received", Qt::AlignHCenter | Qt::AlignTop);
    Panel1->anchorLayout().add(Label3, {0, 2, 335, 13}, Anchor::Left | Anchor::Top | Anchor::Right);

}

// Names for screen readers, and the focus order.
void TForm1::nameAndOrder()
{
    // Names for screen readers: the captions of the labels that name the
    // boxes, the titles over the text boxes; buttons and the check box carry
    // their captions.
    ebIP->setAccessibleName(Label1->text());
    ebPort->setAccessibleName(Label2->text());
    memMsg->setAccessibleName(Panel2->text());
    memReply->setAccessibleName(Label3->text());
    for (QAbstractButton* control :
         std::initializer_list<QAbstractButton*>{Connect, Disconnect, Send, cbxMLP})
        control->setAccessibleName(control->text());

    // Focus order; disabled buttons are passed over by Qt itself.
    QWidget::setTabOrder(memMsg, ebIP);
    QWidget::setTabOrder(ebIP, Connect);
    QWidget::setTabOrder(Connect, Send);
    QWidget::setTabOrder(Send, ebPort);
    QWidget::setTabOrder(ebPort, Disconnect);
    QWidget::setTabOrder(Disconnect, cbxMLP);
    QWidget::setTabOrder(cbxMLP, memReply);
    memMsg->setFocus();
}

void TForm1::bindHandlers()
{
    const auto onClick = [this](QPushButton* source, void (TForm1::*handler)(QObject*)) {
        connect(source, &QPushButton::clicked, this,
                [this, source, handler] { guard([&] { (this->*handler)(source); }); });
    };
    onClick(Connect, &TForm1::ConnectClick);
    onClick(Disconnect, &TForm1::DisconnectClick);
    onClick(Send, &TForm1::SendClick);
    connect(About1, &QAction::triggered, this, [this] { guard([this] { About1Click(About1); }); });

    // The socket runs its notifications inside its own guard.
    ClientSocket1->OnConnect = std::bind_front(&TForm1::ClientSocket1Connect, this);
    ClientSocket1->OnDisconnect = std::bind_front(&TForm1::ClientSocket1Disconnect, this);
    ClientSocket1->OnRead = std::bind_front(&TForm1::ClientSocket1Read, this);
}

void TForm1::FormCreate(QObject*)
{
    ebIP->setText(QString::fromLatin1(ClientSocket1->Address()));
    ebPort->setText(QString::number(ClientSocket1->Port()));
    StatusBar1->setPanelText(0, "Disconnected");
    memReply->clear();
    memMsg->clear();
    setWindowTitle(QCoreApplication::applicationName());
}

void TForm1::FormDestroy(QObject*)
{
    if (ClientSocket1->Active()) {
        // The operator closed the window: what a slow reader has not taken
        // yet goes with it, without a box at the program's end.
        ClientSocket1->dropOutput();
        ClientSocket1->close();
    }
}

void TForm1::ConnectClick(QObject*)
{
    if (ClientSocket1->Active())
        return;
    ClientSocket1->setAddress(ebIP->text().toLatin1().toStdString());
    ClientSocket1->setPort(portFromText(ebPort->text().toLatin1().toStdString()));
    ClientSocket1->open();
}

void TForm1::switchOff(QWidget* control)
{
    // Qt hands the focus of a control being disabled on to the next one in
    // the focus order (after Send the port box, after Disconnect the framing
    // switch), where the operator's next keys would land. It stays with the
    // window instead, as it does on the system the tool comes from.
    if (control->hasFocus())
        control->clearFocus();
    control->setEnabled(false);
}

void TForm1::ClientSocket1Connect(QObject*, ClientSocket*)
{
    StatusBar1->setPanelText(0, "Connected");
    Send->setEnabled(true);
    switchOff(Connect);
    Disconnect->setEnabled(true);
}

void TForm1::ClientSocket1Disconnect(QObject*, ClientSocket*)
{
    StatusBar1->setPanelText(0, "Disconnected");
    switchOff(Send);
    Connect->setEnabled(true);
    switchOff(Disconnect);
}

void TForm1::DisconnectClick(QObject*)
{
    if (ClientSocket1->Active())
        ClientSocket1->close();
    switchOff(Send);
    Connect->setEnabled(true);
    switchOff(Disconnect);
}

void TForm1::SendClick(QObject*)
{
    switchOff(Send);
    if (!ClientSocket1->Active())
        return;
    // Block by block: a message of megabytes is converted without first
    // being copied out of the document whole.
    const QTextDocument* document = memMsg->document();
    MessageBuilder builder(std::size_t(document->characterCount() + document->blockCount()));
    const QTextBlock first = document->begin();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block != first)
            builder.lineBreak();
        if (!builder.appendPiece(block.text()))
            break;
    }
    MessageText message = builder.take();
    if (message.unsendable) {
        // The box shows what the wire would not get: nothing is sent, and
        // the operator may mend the text and send again.
        Send->setEnabled(true);
        throw Exception(unsendableText(*message.unsendable));
    }
    ClientSocket1->sendText(cbxMLP->isChecked() ? WrapMllpFrame(std::move(message.bytes))
                                                : std::move(message.bytes));
}

void TForm1::ClientSocket1Read(QObject*, ClientSocket* Socket)
{
    std::string reply = Socket->receiveText();
    if (cbxMLP->isChecked())
        reply = UnwrapMllpFrame(reply);
    addLine(memReply, replyDisplayText(reply));
    Send->setEnabled(true);
    Send->setFocus();
}

void TForm1::About1Click(QObject*)
{
    if (frmAbout)
        frmAbout->showModalOver(this);
}
