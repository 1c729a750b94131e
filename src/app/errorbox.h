#pragma once

#include <string>

class QApplication;

// The program's caption for its windows and error boxes.
inline constexpr char ApplicationTitle[] = "Obrantis";

// The name of the program's desktop entry, without ".desktop".
inline constexpr char ApplicationId[] = OBRANTIS_APP_ID;

// What start-up does before any window exists: the application title, the
// stand-in for the window font, and the error box as the error presenter.
void setUpApplication(QApplication& app);

// The error box: the message by the "." rule, the application title as
// caption, the error icon and one OK button, modal to the whole program.
void showErrorBox(const std::string& message);
