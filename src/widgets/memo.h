#pragma once

// The window's multi-line text box, with what it offers besides Qt's own
// editing: "add a line", and a file dropped on it taken in as its text.

#include <QPlainTextEdit>

class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Memo(QWidget* parent = nullptr)
        : QPlainTextEdit(parent)
    {
    }

    // A file dropped on the box is taken in as if its text had been pasted
    // there: its bytes, each one character (Latin-1), not its address.
    bool takesDroppedFiles = false;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

// "Add a line" on the box's lines: appends one entry, entry and line break
// when the box is empty or ends with a line break, otherwise line break and
// entry, so that each entry begins a line of its own. The caret ends behind
// the new text.
void addLine(QPlainTextEdit* box, const QString& entry);
