// The person at the terminal: questions, the password without echo, and the
// signals that stop a run. Questions go to the controlling terminal, so they
// work while standard output is piped; without a terminal nothing is ever asked.
#pragma once

#include <optional>
#include <string>

namespace vellumox::cli {

// True when standard input is a terminal and the controlling terminal can be opened.
bool canAsk();

// Asks `prompt` on the terminal and reads one line; nothing at end of input or
// when a stop signal arrives while waiting.
std::optional<std::string> askLine(const std::string& prompt);

// As askLine, with echo off while typing; the terminal is restored on every path,
// a stop signal included.
std::optional<std::string> askHidden(const std::string& prompt);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE all ask the run to stop: the entry
// in progress is removed and the program exits with its "stopped" code. A second
// signal of the first four ends the program at once.
void installStopHandlers();
bool stopRequested();
// "interrupted", "terminated", "the terminal hung up", "the output pipe was closed".
std::string stopCause();

// Overwrites the bytes of `secret` before it is released.
void wipe(std::string& secret);

}  // namespace vellumox::cli
