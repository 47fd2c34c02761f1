// The packed data of an entry that lies whole in one volume, read at its
// offsets: no shared position, so a worker thread can read it while the
// calling thread walks the headers. Data declared past the end of the volume
// reads as far as it goes and then fails as truncated, as the walk would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/buffered_file.hpp"
#include "io/stream.hpp"
#include "pipeline/block_queue.hpp"

namespace vellumox::engine {

class RangeSource final : public PackedInput {
 public:
  // `volume`: 1-based number of the volume for failure notes (0: not a volume set).
  // `buffers`: where its read buffer is borrowed from (full blocks), when given.
  RangeSource(std::shared_ptr<const BufferedFile> file, uint64_t offset, uint64_t size, unsigned volume,
              std::string volumeName, std::shared_ptr<BlockPool> buffers = nullptr);
  ~RangeSource() override;

  size_t read(uint8_t* dst, size_t n) override;
  // ERAR_EREAD or ERAR_BAD_DATA (truncated) once reading failed, else 0.
  int error() const override { return error_; }

 private:
  static constexpr size_t kBufferSize = size_t{256} << 10;
  size_t fill(uint8_t* dst, size_t n);

  std::shared_ptr<const BufferedFile> file_;
  uint64_t position_;
  uint64_t remaining_;  // readable bytes left, within the file
  bool truncated_ = false;
  unsigned volume_;
  std::string volumeName_;
  std::shared_ptr<BlockPool> buffers_;
  uint8_t* buffer_ = nullptr;
  size_t bufferSize_ = 0;
  std::vector<uint8_t> ownBuffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  int error_ = 0;
};

}  // namespace vellumox::engine
