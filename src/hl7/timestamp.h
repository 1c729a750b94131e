#pragma once

// A time as HL7 v2 writes it (DTM): local time to the millisecond, with its
// offset from UTC, such as 20261215143012.345+0100. For MSH-7 of what the
// programs send.

#include <chrono>
#include <string>

std::string hl7Timestamp(std::chrono::system_clock::time_point when);
