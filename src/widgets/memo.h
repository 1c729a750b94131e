#pragma once

// What the window's multi-line text boxes offer besides Qt's own editing.

class QPlainTextEdit;
class QString;

// "Add a line" on the box's lines: appends one entry, entry and line break
// when the box is empty or ends with a line break, otherwise line break and
// entry, so that each entry begins a line of its own. The caret ends behind
// the new text.
void addLine(QPlainTextEdit* box, const QString& entry);
