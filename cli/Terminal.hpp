// The person at the terminal: questions, the password without echo, and the
// interrupt key. Questions go to the controlling terminal, so they work while
// standard output is piped; without a terminal nothing is ever asked.
#pragma once

#include <optional>
#include <string>

namespace vellumox::cli {

// True when standard input is a terminal and the controlling terminal can be opened.
bool CanAsk();

// Asks Prompt on the terminal and reads one line; nothing at end of input.
std::optional<std::string> AskLine(const std::string& Prompt);

// As AskLine, with echo off while typing; the terminal is restored on every path,
// an interrupt included.
std::optional<std::string> AskHidden(const std::string& Prompt);

// From the first Ctrl-C on, Interrupted() is true; a second one ends the program.
void InstallInterruptHandler();
bool Interrupted();

// Overwrites the bytes of Secret before it is released.
void Wipe(std::string& Secret);

}  // namespace vellumox::cli
