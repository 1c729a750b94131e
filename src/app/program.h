#pragma once

#include <functional>

class QApplication;
class TForm1;

// The program's caption for its windows and error boxes.
inline constexpr char ApplicationTitle[] = "Obrantis";

// The name of the program's desktop entry, without ".desktop".
inline constexpr char ApplicationId[] = OBRANTIS_APP_ID;

// What start-up does before any window exists: the allocator's bound for
// large buffers, the application title, the desktop entry and icon, the
// stand-in for the window font, and the error box as the error presenter.
void setUpApplication(QApplication& app);

// Start-up once the application exists: the title, the main window, the
// About window (hidden), the message loop. An error that escapes start-up is
// shown and ends it. Returns the program's exit code, always 0. shown, when
// given, runs right after the main window is first shown.
int runProgram(QApplication& app, const std::function<void(TForm1&)>& shown = {});
