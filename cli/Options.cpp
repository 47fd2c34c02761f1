/*
 * Turns the argument list into a filled Options or a single error message. One pass separates
 * options from positional words and stores option values as it meets them. Only afterwards is the
 * first positional word read as the command, the second as the archive and the rest as entries, so
 * options may stand before or after the command. Checks that depend on the command therefore come
 * last. The first problem found ends the parsing.
 */
#include "Options.hpp"

#include <string_view>

namespace vellumox::cli {
namespace {

ParseResult Fail(std::string Error) { return {std::nullopt, std::move(Error)}; }

// Matches the exact lower-case words; anything else gives an empty result, which the caller turns
// into an error.
std::optional<Overwrite> OverwriteFrom(std::string_view Text) {
  if (Text == "always") return Overwrite::Always;
  if (Text == "never") return Overwrite::Never;
  if (Text == "ask") return Overwrite::Ask;
  return std::nullopt;
}

}  // namespace

// The text is a raw string printed as it stands, so its line breaks and spacing count, and the
// sequence of a closing parenthesis and a double quote would end it early. Defaults and exit codes
// are spelled out by hand and must be kept in step with the code.
const char* UsageText() {
  return R"(Usage: vellumox-cli COMMAND [OPTIONS] ARCHIVE [ENTRY...]

Commands:
  list ARCHIVE              list the entries in a table (--json: every field, for scripts)
  extract ARCHIVE [ENTRY..] extract everything, or the named entries (a folder
                            name selects its contents)
  test ARCHIVE              extract into a temporary folder, verify every
                            checksum, and remove the folder again

Options:
  -o, --output DIR          extract into DIR (default: a folder named after the
                            archive, beside it, without ".rar" and ".partN")
      --flat                extract without the archive's folders
      --overwrite MODE      existing files: always, never, or ask (ask needs a
                            terminal; the default is ask on a terminal, never
                            otherwise)
      --password-file FILE  read the password from the first line of FILE;
                            without it the password is asked on the terminal
      --json                list: print JSON instead of a table
  -q, --quiet               no progress bar and no summary
  -h, --help                show this help
      --version             show the program's version

A multi-volume set is opened through its first volume; the others are looked
for beside it (on a terminal you are asked for a missing one).

Exit codes:
  0  success                       6  an output file cannot be written
  1  usage error                   7  aborted (interrupted or stopped at a question)
  2  archive cannot be opened      8  out of memory
  3  a volume is missing           9  a named entry is not in the archive
  4  wrong or missing password     10 other engine failure
  5  damaged data or headers
)";
}

ParseResult ParseArguments(const std::vector<std::string>& Arguments) {
  Options options;
  std::vector<std::string> positional;
  bool endOfOptions = false;

  for (size_t i = 0; i < Arguments.size(); ++i) {
    const std::string& arg = Arguments[i];
    // An empty argument and a lone "-" count as positional words, as does everything after "--",
    // which lets an entry name begin with a dash.
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    // "--name=value" and "--name value" both work for options that take a value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only long options are split, and at the first "=", so "--output=a=b" yields the value "a=b".
    // The short form "-o=x" stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    // Without an inline value this advances the loop's own index, so the next argument is consumed
    // and not parsed again. Call it at most once per option.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < Arguments.size()) return Arguments[++i];
      return std::nullopt;
    };
    // Guards the plain switches: "--json=1" fails this test, falls through the chain and is
    // reported as an unknown option.
    auto takesNoValue = [&] { return !inlineValue; };

    if (name == "--") {
      endOfOptions = true;
    } else if ((name == "-h" || name == "--help") && takesNoValue()) {
      // Returns at once, so later arguments are not checked, while a mistake in an earlier one has
      // already been reported.
      options.command = Command::Help;
      return {options, {}};
    } else if (name == "--version" && takesNoValue()) {
      options.command = Command::Version;
      return {options, {}};
    } else if (name == "-o" || name == "--output") {
      const auto v = value();
      if (!v || v->empty()) return Fail(name + " needs a folder");
      options.outputFolder = *v;
    } else if (name == "--flat" && takesNoValue()) {
      options.flat = true;
    } else if (name == "--overwrite") {
      const auto v = value();
      // A missing value and an unrecognised one both end up empty here and share one message.
      const auto mode = v ? OverwriteFrom(*v) : std::nullopt;
      if (!mode) return Fail("--overwrite needs always, never or ask");
      options.overwrite = mode;
    } else if (name == "--password-file") {
      const auto v = value();
      if (!v || v->empty()) return Fail("--password-file needs a file name");
      options.passwordFile = *v;
    } else if (name == "--json" && takesNoValue()) {
      options.json = true;
    } else if ((name == "-q" || name == "--quiet") && takesNoValue()) {
      options.quiet = true;
    } else if (name == "-p" || name == "--password") {
      // "--password=x" arrives here too, since the name was cut at "=", and the message does not
      // repeat the value.
      return Fail(
          "a password is never taken from the command line, where other users can see it; use "
          "--password-file FILE, or run on a terminal to be asked");
    } else {
      return Fail("unknown option " + name);
    }
  }

  if (positional.empty()) return Fail("no command given");
  const std::string& command = positional[0];
  if (command == "list") {
    options.command = Command::List;
  } else if (command == "extract") {
    options.command = Command::Extract;
  } else if (command == "test") {
    options.command = Command::Test;
  } else if (command == "help") {
    options.command = Command::Help;
    return {options, {}};
  } else {
    return Fail("unknown command \"" + command + "\"");
  }
  // This check also keeps begin() + 2 below within the vector; with exactly two words the entry
  // list is simply empty.
  if (positional.size() < 2) return Fail(command + " needs an archive");
  options.archive = positional[1];
  options.entries.assign(positional.begin() + 2, positional.end());

  // The overwrite mode is optional, so even "--overwrite never" counts as given and is refused for
  // list and test.
  if (options.command != Command::Extract) {
    if (!options.entries.empty()) return Fail(command + " takes only the archive");
    if (options.outputFolder || options.flat || options.overwrite)
      return Fail("-o, --flat and --overwrite belong to extract");
  }
  if (options.json && options.command != Command::List) return Fail("--json belongs to list");
  return {options, {}};
}

}  // namespace vellumox::cli
