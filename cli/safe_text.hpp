// Text that comes from an archive (entry names, link targets, comments) or from
// the command line, made safe to print: a name can never move the cursor, ring
// the bell, clear the screen or start a new line. Control characters, bytes that
// are not UTF-8, the characters that reverse the direction of text, and the
// backslash itself are escaped ("\n", "\033", "\\"), so the printed form is
// unambiguous.
#pragma once

#include <string>
#include <string_view>

namespace vellumox::cli {

std::string printable(std::string_view text);

// As printable, in double quotes: for names inside messages.
std::string quote(std::string_view text);

// As printable, but line ends (also CR LF, as a plain LF) and tabs stay: for comments.
std::string printableLines(std::string_view text);

// "1 file", "2 files"; the plural given where it is not the singular plus "s".
std::string counted(uint64_t count, std::string_view singular, std::string_view plural = {});

}  // namespace vellumox::cli
