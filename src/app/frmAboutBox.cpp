/*
 * Builds the About window and fills its text box from the version record handed to the
 * constructor. The controls are laid out before FormCreate runs, because appendVersionLines writes
 * into reVerInfo. The record's first table supplies the values, a fixed list of rows their order
 * and labels; without a table one sentence stands in for them. A mouse press in the box reaches
 * reVerInfoMouseDown through onMouseDown and may hand the caret's line to shellOpen. showModalOver
 * places the window once, then runs it until it is closed.
 */
#include "frmAboutBox.h"

#include "errors.h"
#include "richedit.h"
#include "carriedrecord.h"
#include "versionrecord.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>

#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr QSize ClientSize{299, 168};

// The check mark on OK.
QIcon checkMarkGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 128, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    path.moveTo(3, 8.5);
    path.lineTo(6.5, 12);
    path.lineTo(13, 4);
    painter.drawPath(path);
    return QIcon(pixmap);
}

// The shell's "open" on Linux: the desktop's handler for web addresses,
// given the line as one argument, no shell in between. A failure to start
// is of no consequence.
void openWithDesktop(const QString& verb, const QString& line)
{
    if (verb == "open")
        QProcess::startDetached("xdg-open", {line});
}

} // namespace

QPoint centredOver(const QRect& outer, const QSize& inner)
{
    // An outer frame at left 100 and 400 wide with an inner width of 300 gives x = 100 + (400 -
    // 300) / 2 = 150. A wider inner window makes the half negative, and qMax then stops x at 0.
    return QPoint(qMax(0, outer.left() + (outer.width() - inner.width()) / 2),
                  qMax(0, outer.top() + (outer.height() - inner.height()) / 2));
}

QSize proportionalSize(const QSize& picture, const QSize& box)
{
    // Keeps a zero width or height out of the divisions below.
    if (picture.isEmpty())
        return QSize(0, 0);
    // The wider side fills the box; the other follows, fractions dropped.
    if (qint64(picture.width()) * box.height() >= qint64(picture.height()) * box.width())
        return QSize(box.width(), int(qint64(box.width()) * picture.height() / picture.width()));
    // A picture 100 wide and 200 high in a 73 by 73 box compares 7300 with 14600, so the height
    // becomes 73 and the width 73 * 100 / 200 = 36.
    return QSize(int(qint64(box.height()) * picture.width() / picture.height()), box.height());
}

TfrmAbout::TfrmAbout(QWidget* parent, std::string versionRecord)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , shellOpen(openWithDesktop)
    , record(std::move(versionRecord))
{
    setObjectName("frmAbout");
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(ClientSize);
    move(310, 202);

    btnOK = new QPushButton(checkMarkGlyph(), "OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(125, 140, 75, 25);
    btnOK->setDefault(true);
    btnOK->setAccessibleName(btnOK->text());
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    reVerInfo = new RichEdit(this);
    reVerInfo->setObjectName("reVerInfo");
    reVerInfo->setGeometry(84, 20, 213, 109);
    reVerInfo->setReadOnly(true);
    reVerInfo->setFrameStyle(QFrame::NoFrame);
    // A box without a border has next to no inset: the lines of the record
    // fit without a scroll bar.
    reVerInfo->document()->setDocumentMargin(1);
    QPalette palette = reVerInfo->palette();
    palette.setColor(QPalette::Base, this->palette().color(QPalette::Window));
    reVerInfo->setPalette(palette);
    reVerInfo->viewport()->setCursor(Qt::ArrowCursor);
    reVerInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reVerInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reVerInfo->setLineWrapMode(QTextEdit::WidgetWidth);
    reVerInfo->setFocusPolicy(Qt::ClickFocus);
    reVerInfo->setAccessibleName("Version information");
    reVerInfo->setFont(font);
    reVerInfo->onMouseDown = [this](QMouseEvent* event) {
        guard([&] {
            const QPoint at = event->position().toPoint();
            reVerInfoMouseDown(reVerInfo, event->button(), event->modifiers(), at.x(), at.y());
        });
    };

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(4, 4, 73, 73);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QImageReader logo(":/obrantis/logo.jpg", "jpeg");
    // A picture that cannot be read comes back null; the label then stays empty and the window
    // opens without it.
    const QImage picture = logo.read();
    if (!picture.isNull())
        Image1->setPixmap(
            QPixmap::fromImage(picture.scaled(proportionalSize(picture.size(), Image1->size()),
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));

    setTabOrder(reVerInfo, btnOK);
    btnOK->setFocus();

    guard([this] { FormCreate(this); });
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::FormCreate(QObject*)
{
    // Set before the lines are added, because appendVersionLines replaces it with a plain "About"
    // when there is no table.
    setWindowTitle("About - " + QCoreApplication::applicationName());
    appendVersionLines();
}

void TfrmAbout::appendVersionLines()
{
    const auto noVersionInformation = [this] {
        setWindowTitle("About");
        reVerInfo->clear();
        reVerInfo->appendLine("No version information available.");
    };

    // Only the first translation's table is read.
    const auto table = versionrecord::FirstTable::of(record);
    if (!table)
        return noVersionInformation();

    struct Row {
        const char* key;
        const char* label;
        bool emptyLineAfter;
        bool link;
    };
    // The order here is the order in the box.
    static constexpr Row rows[] = {
        {"ProductVersion", "Product Version:   ", false, false},
        {"CompanyName", "By:   ", true, false},
        {"FileDescription", "", false, false},
        {"FileVersion", "File Version:   ", true, false},
        {"LegalCopyright", "Copyright:   ", true, false},
        {"WebSite", "", true, true},
    };
    for (const Row& row : rows) {
        // A missing or empty value drops the whole row, its label and its empty line included.
        const std::optional<std::string> value = table->stringFor(row.key);
        if (!value || value->empty())
            continue;
        // Latin-1 turns each byte into one character, and the explicit size keeps a zero byte from
        // ending the value early. A FileVersion of 1.2 becomes "File Version:   1.2".
        const QString line = QString::fromLatin1(row.label)
                             + QString::fromLatin1(value->data(), qsizetype(value->size()));
        // Held by reference, so the link's changes go into the box's own format: they have to
        // precede appendLine and be taken back after it.
        QTextCharFormat& attributes = reVerInfo->selAttributes();
        if (row.link) {
            attributes.setForeground(QColor(0, 0, 255));
            attributes.setFontUnderline(true);
        }
        reVerInfo->appendLine(line);
        if (row.emptyLineAfter)
            reVerInfo->appendLine(QString());
        if (row.link) {
            // The styles go back to none; the colour stays.
            attributes.setFontUnderline(false);
            attributes.setFontItalic(false);
            attributes.setFontWeight(QFont::Normal);
            attributes.setFontStrikeOut(false);
        }
    }
}

void TfrmAbout::reVerInfoMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    // The link row has an empty label, so its line is the address alone and can be handed on as it
    // stands. More than one selected character is required, so a press with nothing selected opens
    // nothing.
    const QString line = reVerInfo->caretLineText();
    if (line.contains("http") && line.contains(".com")
        && reVerInfo->textCursor().selectedText().size() > 1)
        shellOpen("open", line);
    // Done whether or not the line was opened, so that this selection does not count again at the
    // next press.
    reVerInfo->collapseSelectionToStart();
}

void TfrmAbout::showModalOver(QWidget* owner)
{
    if (!placed && owner) {
        // The window's frame is known as far as the platform can tell once
        // the native window exists.
        winId();
        // Both sizes include the window frame, so the title bar counts in the centring.
        move(centredOver(owner->frameGeometry(), frameGeometry().size()));
        // Set only here: a showing without an owner leaves the centring to a later call that has
        // one.
        placed = true;
    }
    exec();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event)
{
    // No button of the window answers to Escape.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog would close the window on a plain Escape; accepting the event here keeps it open
        // and stops it from travelling on to the parent.
        event->accept();
        return;
    }
    // The base class makes Enter press the default button, OK.
    QDialog::keyPressEvent(event);
}
