// The volumes of one archive: the file being read now and the way to the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "format/entry.hpp"
#include "io/buffered_file.hpp"
#include "volume/volume_membership.hpp"

namespace vellumox::engine {

// How a missing volume is asked for and a switch announced (the caller's callback).
class VolumePrompt {
 public:
  virtual ~VolumePrompt() = default;
  // The volume `name` is missing: the answer may name another file. False: refused.
  [[nodiscard]] virtual bool askForVolume(std::string& name) = 0;
  // The volume `name` is about to be read. False: refused.
  [[nodiscard]] virtual bool notifyVolume(const std::string& name) = 0;
};

class VolumeSet {
 public:
  // Opens the first file and finds its signature. Returns an interface code.
  [[nodiscard]] int openFirst(const std::string& path);
  // Opens the volume after the current one, asking for it when missing or when
  // the file found is not the volume `expected` describes; the file is then
  // positioned after its signature. Returns an interface code.
  [[nodiscard]] int openNext(VolumePrompt& prompt, bool newNumbering, const VolumeExpectation& expected);

  // Whether the set's next volume is there, without asking anyone.
  bool nextIsPresent(bool newNumbering) const;

  BufferedFile& file() { return *file_; }
  // The current volume's file, kept open by whoever still reads it at fixed offsets.
  std::shared_ptr<const BufferedFile> sharedFile() const { return file_; }
  const std::string& currentName() const { return currentName_; }
  ArchiveFormat format() const { return format_; }
  uint64_t signatureOffset() const { return signatureOffset_; }
  unsigned volumeIndex() const { return index_; }

 private:
  // Why a file cannot be the next volume; empty when it can (it is then positioned after its signature).
  std::string whyRefused(BufferedFile& file, const VolumeExpectation& expected) const;
  static std::string nextName(const std::string& current, bool newNumbering);

  std::shared_ptr<BufferedFile> file_;
  std::string currentName_;
  std::string expectedName_;  // the set's own name for the current volume, whatever the caller answered
  std::set<std::pair<uint64_t, uint64_t>> seen_;  // files already read as volumes of this set
  ArchiveFormat format_ = ArchiveFormat::Rar5;
  uint64_t signatureOffset_ = 0;
  unsigned index_ = 0;
};

}  // namespace vellumox::engine
