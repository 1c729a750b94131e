#pragma once

// The bench's figures, numbered in the order the table prints them. Each
// adds its rows to the table (table.h).

#include <string>

// The window's (window.cpp).
void framing();       // 1
void sendLarge();     // 2
void receiveStream(); // 3
void manyReplies();   // 4
void roundTrips();    // 5
// folder: where the probes are built.
void startUp(const std::string& folder); // 6

// The command-line programs' (programs.cpp).
void senderLoad();      // 7, 8
void senderLongRun();   // 9
void senderOverTls();   // 10
void listenerLoad();    // 11
void manyConnections(); // 12
void firstRoundTrips(); // 13
void listenerRules();   // 18, 19
void senderTemplates(); // 20, 21

// obrantis-inspect's and the HL7 library's (inspect.cpp).
void inspectFields();  // 14, 15
void inspectDiff();    // 16
void inspectLibrary(); // 17

// obrantis-validate's (validate.cpp).
void validateFiles(); // 22, 23

// obrantis-edit's (edit.cpp).
void editFiles(); // 24, 25
