#pragma once

#include <functional>

class QApplication;
class TForm1;

// Start-up once the application exists: the title, the main window, the
// About window (hidden), the message loop. An error that escapes start-up is
// shown and ends it. Returns the program's exit code, always 0. shown, when
// given, runs right after the main window is first shown.
int runProgram(QApplication& app, const std::function<void(TForm1&)>& shown = {});
