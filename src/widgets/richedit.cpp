/*
 * Adapts QTextEdit's input and focus handling and adds line-based access to its text. Losing the
 * focus stores the selection in hiddenSelection and clears it from view; gaining the focus takes
 * it out again and restores it. Mouse events go to the base class first, so onMouseDown sees the
 * caret already moved.
 */
#include "richedit.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>

RichEdit::RichEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
}

void RichEdit::appendLine(const QString& text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, attributes);
    cursor.insertBlock(QTextBlockFormat(), attributes);
}

QString RichEdit::caretLineText() const
{
    const QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return block.text();
    // Line layouts count from the start of their block, so the document position is converted
    // first: caret 25 in a block starting at 20 is looked up as 5.
    const QTextLine line = layout->lineForTextPosition(cursor.position() - block.position());
    if (!line.isValid())
        return block.text();
    return block.text().mid(line.textStart(), line.textLength());
}

void RichEdit::collapseSelectionToStart()
{
    QTextCursor cursor = textCursor();
    // Without KeepAnchor the anchor moves along, which is what drops the selection.
    cursor.setPosition(cursor.selectionStart());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void RichEdit::mousePressEvent(QMouseEvent* event)
{
    QTextEdit::mousePressEvent(event);
    if (onMouseDown)
        onMouseDown(event);
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTextEdit::mouseDoubleClickEvent(event);
    if (onMouseDown)
        onMouseDown(event);
}

void RichEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab stays in the box.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->ignore();
        return;
    default:
        break;
    }
    QTextEdit::keyPressEvent(event);
}

bool RichEdit::focusNextPrevChild(bool)
{
    // Refusing the focus change lets Tab go on to keyPressEvent, which swallows it.
    return false;
}

void RichEdit::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    // Anchor and caret are stored in that order, not as start and end, so a selection made
    // backwards comes back backwards.
    hiddenSelection = std::pair(cursor.anchor(), cursor.position());
    cursor.clearSelection();
    setTextCursor(cursor);
}

void RichEdit::focusInEvent(QFocusEvent* event)
{
    if (const auto selection = std::exchange(hiddenSelection, std::nullopt)) {
        // The count includes the final paragraph separator: "abc" counts 4, and its last valid
        // position is 3. The text may have shrunk while the focus was away, hence the clamping
        // below.
        const int end = document()->characterCount() - 1;
        QTextCursor cursor = textCursor();
        cursor.setPosition(qMin(selection->first, end));
        cursor.setPosition(qMin(selection->second, end), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    QTextEdit::focusInEvent(event);
}
