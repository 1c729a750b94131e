#pragma once

// A rich text box that, like the one the About window's layout names, keeps
// attributes for newly inserted text, appends whole lines, and reports each
// mouse press after handling it itself. Tab stays in the box; Enter and
// Escape go on to the window. The selection shows only while the box has
// the focus; it is kept meanwhile and shows again when the focus comes
// back.

#include <QTextCharFormat>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <utility>

class RichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEdit(QWidget* parent = nullptr);

    // Attributes for text inserted from now on.
    QTextCharFormat& selAttributes() { return attributes; }

    // Adds the text as a new last line, in the current attributes; the box's
    // text then ends with a line break.
    void appendLine(const QString& text);

    // The displayed line that holds the caret (the end of the selection),
    // without its line break; a wrapped line counts as several.
    QString caretLineText() const;

    // Shrinks the selection to its start and scrolls the caret into view.
    void collapseSelectionToStart();

    // Runs after the box has handled each press, a double-click's second
    // press included.
    std::function<void(QMouseEvent* event)> onMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QTextCharFormat attributes;
    // The selection while it is hidden: anchor and caret.
    std::optional<std::pair<int, int>> hiddenSelection;
};
