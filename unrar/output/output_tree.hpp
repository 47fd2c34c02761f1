// Writing extracted entries below a destination folder, and nowhere else.
//
// Stored names are untrusted: absolute names, drive letters, '..' components
// and links planted earlier (in this archive or a previous run) must never
// lead a write outside the root. A file is written unnamed (or, where the
// file system cannot, under a temporary name) and given its final name only
// when complete and verified: a failed, aborted or killed entry never leaves
// an incomplete file under its name, and a failed overwrite keeps the old file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "format/entry.hpp"
#include "output/unique_fd.hpp"

namespace vellumox::engine {

// Why the last operation failed or was refused, for the reason a caller shows.
struct OutputProblem {
  enum class Kind {
    None,
    System,       // the system refused: `systemError` says why
    InTheWay,     // a folder or a special file holds the name
    NameTooLong,  // a component beyond NAME_MAX, or the whole path beyond PATH_MAX
    UnsafeName,   // nothing of the name is left to write below the root (refused, not a failure)
    LinkOutside,  // a link whose target leaves the root (refused, not a failure); `detail`: the target
  };
  Kind kind = Kind::None;
  int systemError = 0;  // errno, when the system was asked
  std::string detail;

  static OutputProblem system(int error) { return {Kind::System, error, {}}; }
};

// Result codes are the interface's: 0, ERAR_ECREATE, ERAR_EWRITE, ERAR_ECLOSE, ERAR_BAD_DATA ...
// After a failure, problem() says why.
class OutputFile {
 public:
  virtual ~OutputFile() = default;  // discards the data unless commit() succeeded
  [[nodiscard]] virtual int write(const uint8_t* data, size_t size) = 0;
  // Gives the complete file its name, with its times and permissions.
  [[nodiscard]] virtual int commit(const EntryMetadata& metadata) = 0;
  virtual const OutputProblem& problem() const = 0;
};

class OutputTree {
 public:
  // `root` is the destination folder; it is created when missing.
  explicit OutputTree(std::filesystem::path root);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The safe relative form of a stored name ('/' separated, UTF-8): separators
  // normalised, absolute prefixes and drive letters dropped, '.' and '..'
  // components removed. nullopt when nothing is left.
  static std::optional<std::filesystem::path> sanitize(std::string_view storedName);
  // The relative path ('/' separated) a file of this stored name is written
  // to, empty when the name is refused (nothing left, or a component longer
  // than the system allows). The one rule callers use to find the target.
  static std::string outputName(std::string_view storedName);

  // Opens a file for the stored name below the root, creating folders.
  // `planned`: the metadata commit() will get, when known; its permission
  // bits are then given at creation.
  [[nodiscard]] int createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                               const EntryMetadata* planned = nullptr);
  // The same with the entry already written into an unnamed file in
  // filesMadeAheadIn() (output::StagedFile::writtenAhead): the file is taken
  // as it is where its folder allows (`taken` set; commit() only names it),
  // else a file is opened as usual and `written` is dropped.
  [[nodiscard]] int createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                               const EntryMetadata& planned, output::UniqueFd written, bool& taken);
  // The folder where entries may be written ahead into unnamed files: the
  // root, once a run of many files goes on and files made ahead are allowed;
  // null otherwise.
  output::SharedDir filesMadeAheadIn();
  [[nodiscard]] int makeDirectory(std::string_view storedName, const EntryMetadata& metadata);
  // Symbolic link, hard link, junction or file copy. A symbolic link or
  // junction whose target would resolve outside the root is refused: nothing
  // is created, the result is ERAR_SUCCESS and problem() is LinkOutside.
  [[nodiscard]] int makeLink(std::string_view storedName, const EntryMetadata& metadata);
  // Whether a run of many files may have unnamed files made ahead on a
  // thread of the tree's own (off by default: all work on the calling thread).
  void allowFilesMadeAhead(bool allowed);
  // Ends the thread that makes files ahead, if one runs (the run stops).
  void stopMakingFilesAhead();
  // Applies folder times once all entries are written (writing into a folder changes its time).
  [[nodiscard]] int finish();
  // What the last call of this tree failed on or refused (None after a plain success).
  const OutputProblem& problem() const;

  // A file at a path the caller chose explicitly (extraction to a named file).
  [[nodiscard]] static int createFileAt(const std::filesystem::path& path, std::unique_ptr<OutputFile>& file,
                                        const EntryMetadata* planned = nullptr, OutputProblem* problem = nullptr);

 private:
  [[nodiscard]] int createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                               const EntryMetadata* planned, output::UniqueFd written, bool& taken);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellumox::engine
