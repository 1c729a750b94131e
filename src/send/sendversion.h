#pragma once

#include <string>

// The product version from the version record the program carries, the same
// record as the window's.
std::string sendVersion();
