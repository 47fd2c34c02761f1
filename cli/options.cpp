/*
 * Turns the argument list into an Options value or one error text, never both. A single pass sets
 * options as they come and collects everything else as positional arguments, so options may stand
 * before, between or after them. Only then are the command, archive and patterns taken from the
 * positionals by place, and the combinations of options checked against the command. That order
 * matters, since an option can appear before the command it belongs to. Nothing is printed and no
 * file is touched here; the caller acts on the result.
 */
#include "options.hpp"

#include <string_view>

namespace vellumox::cli {
namespace {

// Leaves the options empty, which is how the caller recognises a failure.
ParseResult fail(std::string error) { return {std::nullopt, std::move(error)}; }

// Matches whole lower-case words only: "Always" or "a" gives nothing, and the caller turns that
// into an error.
std::optional<Overwrite> overwriteFrom(std::string_view text) {
  if (text == "always") return Overwrite::Always;
  if (text == "never") return Overwrite::Never;
  if (text == "ask") return Overwrite::Ask;
  if (text == "rename") return Overwrite::Rename;
  return std::nullopt;
}

}  // namespace

// The defaults and exit codes described in this text are set in code elsewhere, so a change there
// has to be repeated here.
const char* usageText() {
  return R"(Usage: vellumox-cli COMMAND [OPTIONS] ARCHIVE [PATTERN...]

Commands:
  list ARCHIVE [PATTERN..]     list the entries in a table (--json: every field,
                               for scripts; --comment: only the archive comment)
  extract ARCHIVE [PATTERN..]  extract everything, or the entries the patterns
                               select
  test ARCHIVE [PATTERN..]     check every selected entry against its checksum;
                               writes nothing

A PATTERN is an entry name as list shows it, a folder (selects its contents) or
a wildcard ('*.txt', 'docs/?/*'; "*" also matches "/"). Quote wildcards.

Options:
  -o, --output DIR          extract into DIR (default: a folder named after the
                            archive, in the current folder, e.g. ./photos for
                            photos.part1.rar, photos.exe or photos.cbr)
      --flat                extract without the archive's folders
      --overwrite MODE      an existing file: always (replace), never (keep),
                            rename (extract as "name-1.ext"), or ask. Default:
                            ask on a terminal, always otherwise; every kept,
                            replaced or renamed file is counted at the end, and
                            every kept one named
  -O, --stdout              extract: write the selected files' contents to
                            standard output, one after another
      --exclude PATTERN     leave out the entries PATTERN selects (repeatable)
      --stop-on-error       stop at the first failed entry (by default the run
                            goes on and recovers everything it can)
      --password-file FILE  read the password from the first line of FILE;
                            without it the password is asked on the terminal
      --json                list: print JSON, failures included
      --comment             list: print only the archive comment
  -q, --quiet               no progress bar, and nothing from a run that
                            succeeds (failures are still reported and named at
                            the end)
  -h, --help                show this help
      --version             show the program's version

A multi-volume set is opened through its first volume (named by a later one,
the first is used when it lies beside it); the others are looked for beside it
(on a terminal you are asked for a missing one). A damaged archive is salvaged:
the run goes on after a failed entry; the summary at the end names every
failed, refused and kept entry with its reason.

Exit codes (several failures: the most serious one):
  0  success                       6  an output file cannot be written
  1  usage error                   7  stopped (interrupted, terminated, or at a question)
  2  archive cannot be opened      8  out of memory
  3  a volume is missing           9  a pattern selects no entry
  4  wrong or missing password     10 other engine failure
  5  damaged or incomplete archive 11 entries refused for safety (a name or
                                      link that would leave the destination)
)";
}

ParseResult parseArguments(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> positional;
  bool endOfOptions = false;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // A lone "-" and an empty argument count as positional. After "--" everything does, so an
    // archive or pattern whose name starts with a dash can still be given.
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    // "--name=value" and "--name value" both work for options that take a value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only long options are split at the first "=": "--output=a=b" gives the name "--output" and
    // the value "a=b". Short options take their value as the next argument, so "-o=dir" is looked
    // up whole and is unknown.
    if (arg.rfind("--", 0) == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    // Call this at most once per option, as it moves i past the argument it consumes. An inline
    // value wins even when empty, so "--output=" yields "" and is refused by the caller rather
    // than swallowing the next argument. The next argument is taken whatever it looks like: in "-o
    // --flat" the folder is "--flat".
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    // Guards the plain switches: with "--json=1" the test fails, the chain runs on to its last
    // branch and the option is refused.
    auto takesNoValue = [&] { return !inlineValue; };

    if (name == "--") {
      endOfOptions = true;
    } else if ((name == "-h" || name == "--help") && takesNoValue()) {
      options.command = Command::Help;
      // Returning at once lets "list --help" work without an archive and skips the combination
      // checks below. A bad option standing earlier has already failed by then.
      return {options, {}};
    } else if (name == "--version" && takesNoValue()) {
      options.command = Command::Version;
      return {options, {}};
    } else if (name == "-o" || name == "--output") {
      const auto v = value();
      if (!v || v->empty()) return fail(name + " needs a folder");
      options.outputFolder = *v;
    } else if (name == "--flat" && takesNoValue()) {
      options.flat = true;
    } else if (name == "--overwrite") {
      const auto v = value();
      // A missing value and an unknown word both end as nullopt, so one message covers the two.
      const auto mode = v ? overwriteFrom(*v) : std::nullopt;
      if (!mode) return fail("--overwrite needs always, never, rename or ask");
      options.overwrite = mode;
    } else if ((name == "-O" || name == "--stdout") && takesNoValue()) {
      options.toStdout = true;
    } else if (name == "--exclude") {
      const auto v = value();
      if (!v || v->empty()) return fail("--exclude needs a pattern");
      // Repeats add up here, while for the options holding a single value the last one given wins.
      options.excludes.push_back(*v);
    } else if (name == "--stop-on-error" && takesNoValue()) {
      options.stopOnError = true;
    } else if (name == "--password-file") {
      const auto v = value();
      if (!v || v->empty()) return fail("--password-file needs a file name");
      options.passwordFile = *v;
    } else if (name == "--json" && takesNoValue()) {
      options.json = true;
    } else if (name == "--comment" && takesNoValue()) {
      options.commentOnly = true;
    } else if ((name == "-q" || name == "--quiet") && takesNoValue()) {
      options.quiet = true;
    } else if (name == "-p" || name == "--password") {
      // Recognised only to explain the refusal, which helps more than "unknown option". The
      // message names the option's rule and leaves out any inline value, so a password typed there
      // is not echoed.
      return fail(
          "a password is never taken from the command line, where other users can see it; use "
          "--password-file FILE, or run on a terminal to be asked");
    } else {
      return fail("unknown option " + name);
    }
  }

  if (positional.empty()) return fail("no command given");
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
    return fail("unknown command \"" + command + "\"");
  }
  if (positional.size() < 2) return fail(command + " needs an archive");
  options.archive = positional[1];
  // The size check above guarantees two elements, so begin() + 2 is valid; with exactly two, the
  // patterns stay empty.
  options.patterns.assign(positional.begin() + 2, positional.end());

  // The folder and the mode are optionals, so this tests whether they were given at all: "list
  // --overwrite always" is refused although always can be the default.
  if (options.command != Command::Extract &&
      (options.outputFolder || options.flat || options.overwrite || options.toStdout))
    return fail("-o, --flat, --overwrite and --stdout belong to extract");
  // From here on the four options are known to belong to extract, so only their clash with each
  // other is left to check.
  if (options.toStdout && (options.outputFolder || options.flat || options.overwrite))
    return fail("--stdout writes no files: it takes no -o, --flat or --overwrite");
  if ((options.json || options.commentOnly) && options.command != Command::List)
    return fail("--json and --comment belong to list");
  if (options.stopOnError && options.command == Command::List)
    return fail("--stop-on-error belongs to extract and test");
  // Both are known to go with list by now; they ask for different output on the same stream.
  if (options.json && options.commentOnly) return fail("--comment prints only the comment: leave out --json");
  return {options, {}};
}

}  // namespace vellumox::cli
