#include "volume/volume_set.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "failure/failure.hpp"
#include "format/block.hpp"
#include "vellumox/rar_interface.h"
#include "volume/volume_membership.hpp"
#include "volume/volume_names.hpp"

namespace vellumox::engine {

namespace {
// A caller that keeps naming other missing files is asked this often at most.
constexpr int kMaxVolumeQuestions = 5;

bool isRegularFile(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}
}  // namespace

int VolumeSet::openFirst(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return fail(ERAR_EOPEN, RAR_REASON_OPEN_FAILED, "cannot open the archive: " + systemText(error), error, path);
  }
  if (!S_ISREG(st.st_mode))
    return fail(ERAR_EOPEN, RAR_REASON_NOT_RAR,
                S_ISDIR(st.st_mode) ? "a folder, not a RAR archive" : "not a regular file, not a RAR archive", 0, path);
  auto file = BufferedFile::open(path);
  if (!file) {
    const int error = errno;
    return fail(ERAR_EOPEN, RAR_REASON_OPEN_FAILED, "cannot open the archive: " + systemText(error), error, path);
  }
  auto format = findSignature(*file, signatureOffset_);
  if (!format) {
    if (file->failed()) return ERAR_EREAD;
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_NOT_RAR,
                file->size() == 0 ? "an empty file, not a RAR archive" : "not a RAR archive", 0, path);
  }
  format_ = *format;
  seen_ = {file->identity()};
  file_ = std::move(file);
  currentName_ = path;
  expectedName_ = path;
  index_ = 0;
  return ERAR_SUCCESS;
}

std::string VolumeSet::nextName(const std::string& current, bool newNumbering) {
  if (newNumbering) return nextVolumeNameNew(current);
  // Old sets are "name.rar", "name.r00" ...; a set named "name.partN.rar" without
  // the new-numbering flag still follows its own pattern.
  std::string old = nextVolumeNameOld(current);
  if (!isRegularFile(old)) {
    std::string alternative = nextVolumeNameNew(current);
    if (isRegularFile(alternative)) return alternative;
  }
  return old;
}

bool VolumeSet::nextIsPresent(bool newNumbering) const { return isRegularFile(nextName(expectedName_, newNumbering)); }

std::string VolumeSet::whyRefused(BufferedFile& file, const VolumeExpectation& expected) const {
  // A volume read before cannot come again: the answer would lead round in a circle.
  if (seen_.count(file.identity())) return "it was read before";
  uint64_t offset = 0;
  const auto format = findSignature(file, offset);
  if (!format) return "it is not a RAR archive";
  if (*format != format_) return "it is an archive of the other format";
  const uint64_t afterSignature = file.tell();
  std::string why = whyNotInSet(file, expected);
  file.seek(afterSignature);
  return why.empty() ? why : "it is " + why;
}

int VolumeSet::openNext(VolumePrompt& prompt, bool newNumbering, const VolumeExpectation& expected) {
  const unsigned number = expected.number ? expected.number : index_ + 2;
  // A file that is there but not this set's volume is refused like a missing
  // one: the caller is asked for the right one, and told why in the end.
  std::optional<Failure> refusal;
  const auto tryOpen = [&](const std::string& candidate) -> std::unique_ptr<BufferedFile> {
    if (!isRegularFile(candidate)) return nullptr;
    std::unique_ptr<BufferedFile> file = BufferedFile::open(candidate);
    if (!file) return nullptr;
    if (std::string why = whyRefused(*file, expected); !why.empty()) {
      refusal.emplace();
      refusal->detail = candidate;
      refusal->text = "the file offered for volume " + std::to_string(number) + " is not part of this set: " + why;
      return nullptr;
    }
    return file;
  };
  // The set's own sequence, so a volume the caller supplied under another name
  // does not change the names of those after it; a volume next to the supplied one
  // (a set moved elsewhere) is taken when the sequence's own is missing.
  const std::string expectedName = nextName(expectedName_, newNumbering);
  std::string name = expectedName;
  std::unique_ptr<BufferedFile> file = tryOpen(name);
  if (!file && currentName_ != expectedName_) {
    const std::string besideSupplied = nextName(currentName_, newNumbering);
    if (besideSupplied != expectedName && (file = tryOpen(besideSupplied))) name = besideSupplied;
  }
  const auto refused = [&] {
    if (refusal) return failVolume(ERAR_EOPEN, RAR_REASON_WRONG_VOLUME, number, refusal->detail, refusal->text);
    return failVolume(ERAR_EOPEN, RAR_REASON_VOLUME_MISSING, number, expectedName,
                      "volume " + std::to_string(number) + " is missing");
  };
  for (int question = 0; !file && question < kMaxVolumeQuestions; ++question) {
    std::string answer = name;
    if (!prompt.askForVolume(answer) || answer.empty()) return refused();
    file = tryOpen(answer);
    // The same name again while still missing or wrong: asking once more would loop.
    if (!file && answer == name) return refused();
    name = answer;
  }
  if (!file) return refused();
  if (!prompt.notifyVolume(name)) return fail(ERAR_EOPEN, RAR_REASON_STOPPED, "stopped at the change of volume");
  seen_.insert(file->identity());
  file_ = std::move(file);
  currentName_ = name;
  expectedName_ = expectedName;
  ++index_;
  return ERAR_SUCCESS;
}

}  // namespace vellumox::engine
