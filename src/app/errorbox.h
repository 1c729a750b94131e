#pragma once

#include <string>

// The error box: the message by the "." rule, the application title as
// caption, the error icon and one OK button, modal to the whole program.
void showErrorBox(const std::string& message);
