// Decoder of the RAR 5 compression method (algorithm versions 50 and 70).
//
// A packed stream is a run of blocks, each with a small header (flags, a
// check byte, its size) and optionally new Huffman tables. Symbols are
// literals, matches with an explicit distance, matches reusing one of the
// four last distances, a repeat of the last match, or a filter record. The
// window is decoded in place and written out in large chunks; filtered ranges
// are transformed on a copy as they leave the window.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "codec/decompressor.hpp"
#include "codec/huffman.hpp"
#include "codec/rar5/rar5_bits.hpp"
#include "codec/rar5/rar5_filters.hpp"
#include "codec/rar5/rar5_window.hpp"

namespace vellumox::engine {
namespace rar5 {
namespace {

constexpr unsigned kPreSymbols = 20;
constexpr unsigned kMainSymbols = 306;
constexpr unsigned kDistSymbols = 64;
constexpr unsigned kDistSymbolsExtended = 80;  // version 70: distances past 4 GiB
constexpr unsigned kAlignSymbols = 16;
constexpr unsigned kLengthSymbols = 44;
constexpr unsigned kMaxTableLengths = kMainSymbols + kDistSymbolsExtended + kAlignSymbols + kLengthSymbols;
// Quick-table widths: the small alphabets rarely have long codes, and their
// tables are rebuilt with every block that carries tables; the literals and
// lengths take the widest.
constexpr unsigned kPreQuick = 7;
constexpr unsigned kMainQuick = HuffmanTable::kMaxQuickBits;
constexpr unsigned kDistQuick = 10;
constexpr unsigned kAlignQuick = 7;
constexpr unsigned kLengthQuick = 8;

// The ring never shrinks below this, so that a chunk being gathered for the
// sink and the longest filter range fit in it together.
constexpr uint64_t kMinWindow = uint64_t{8} << 20;
constexpr uint64_t kFlushChunk = uint64_t{4} << 20;
constexpr uint64_t kNoLimit = ~uint64_t{0} >> 2;

struct BlockHeader {
  uint32_t size = 0;      // bytes of block data after the header
  unsigned lastBits = 8;  // bits used in the block's last byte
  bool last = false;      // last block of the entry's stream
  bool tables = false;    // new tables precede the symbols
};

bool readExact(ByteSource& in, uint8_t* dst, size_t n) {
  while (n > 0) {
    size_t got = in.read(dst, n);
    if (got == 0) return false;
    dst += got;
    n -= got;
  }
  return true;
}

inline uint32_t slotToLength(BlockBits& bits, unsigned slot) {
  if (slot < 8) return 2 + slot;
  unsigned extra = slot / 4 - 1;
  return 2 + ((4 | (slot & 3)) << extra) + static_cast<uint32_t>(bits.getBits(extra));
}

class Rar5Decompressor final : public Decompressor {
 public:
  explicit Rar5Decompressor(const MemoryLimit& limit) : limit_(limit) { filters_.reserve(64); }

  UnpackStatus unpack(ByteSource& in, ByteSink& out, const UnpackJob& job) override {
    // Algorithm versions after 70 may code differently: not guessed at.
    if (job.version != 50 && job.version != 70) return UnpackStatus::UnknownMethod;
    if (!job.solid) {
      reset();
    } else if (broken_) {
      // The entry before failed part-way. The ones after it count their match
      // distances from where it should have ended: go on from there, with its
      // missing bytes left as they were in the window. Whatever refers to them
      // decodes wrong and fails its checksum; the rest comes out right.
      if (!brokenEnd_) return UnpackStatus::BadData;
      pos_ = flushed_ = *brokenEnd_;
      filters_.clear();
      filterHead_ = 0;
    }
    broken_ = true;
    brokenEnd_.reset();
    if (UnpackStatus st = prepareWindow(job.dictionarySize); st != UnpackStatus::Ok) return st;

    extraDist_ = job.version >= 70;
    out_ = &out;
    entryStart_ = pos_;
    entryLimit_ = job.unpackedSizeKnown && job.unpackedSize < kNoLimit ? pos_ + job.unpackedSize : kNoLimit;
    if (entryLimit_ != kNoLimit) brokenEnd_ = entryLimit_;
    updateCheckpoint();

    for (bool first = true;; first = false) {
      BlockHeader header;
      bool empty = false;
      if (UnpackStatus st = readBlock(in, header, empty); st != UnpackStatus::Ok) {
        // An empty file may come with no packed bytes at all.
        if (first && empty && entryLimit_ == pos_) break;
        return st;
      }
      if (UnpackStatus st = decodeBlock(header); st != UnpackStatus::Ok) return st;
      if (header.last) break;
    }
    if (UnpackStatus st = finishEntry(); st != UnpackStatus::Ok) return st;
    broken_ = false;
    return UnpackStatus::Ok;
  }

 private:
  void reset() {
    pos_ = flushed_ = 0;
    filters_.clear();
    filterHead_ = 0;
    tablesRead_ = false;
    distCache_.fill(0);
    lastLength_ = 0;
  }

  UnpackStatus prepareWindow(uint64_t dictionary) {
    if (dictionary > limit_.maxBytes) return UnpackStatus::OutOfMemory;
    uint64_t want = kMinWindow;
    while (want < dictionary) {
      if (want >> 62) return UnpackStatus::OutOfMemory;
      want <<= 1;
    }
    // The ring is a power of two; refuse rather than go far past the limit.
    if (want > std::max(limit_.maxBytes, kMinWindow) || want > SIZE_MAX) return UnpackStatus::OutOfMemory;
    try {
      window_.ensure(static_cast<size_t>(want), pos_, pos_);
    } catch (const std::bad_alloc&) {
      return UnpackStatus::OutOfMemory;
    }
    return UnpackStatus::Ok;
  }

  UnpackStatus readBlock(ByteSource& in, BlockHeader& header, bool& empty) {
    uint8_t head[5];
    size_t got = in.read(head, 2);
    empty = got == 0;
    if (got < 2 && !readExact(in, head + got, 2 - got)) return UnpackStatus::BadData;
    const uint8_t flags = head[0];
    const unsigned sizeBytes = ((flags >> 3) & 3) + 1;
    if (sizeBytes == 4) return UnpackStatus::BadData;
    if (!readExact(in, head + 2, sizeBytes)) return UnpackStatus::BadData;
    uint32_t size = 0;
    for (unsigned i = 0; i < sizeBytes; ++i) size |= uint32_t{head[2 + i]} << (8 * i);
    const uint8_t check = static_cast<uint8_t>(0x5a ^ flags ^ size ^ (size >> 8) ^ (size >> 16));
    if (check != head[1]) return UnpackStatus::BadData;

    header.size = size;
    header.lastBits = (flags & 7) + 1;
    header.last = (flags & 0x40) != 0;
    header.tables = (flags & 0x80) != 0;
    try {
      if (block_.size() < size + kBlockPadding) block_.resize(size + kBlockPadding);
    } catch (const std::bad_alloc&) {
      return UnpackStatus::OutOfMemory;
    }
    if (!readExact(in, block_.data(), size)) return UnpackStatus::BadData;
    std::fill_n(block_.data() + size, kBlockPadding, uint8_t{0});
    return UnpackStatus::Ok;
  }

  UnpackStatus decodeBlock(const BlockHeader& header) {
    BlockBits bits(block_.data());
    const uint64_t end = header.size == 0 ? 0 : (uint64_t{header.size} - 1) * 8 + header.lastBits;
    if (header.tables) {
      if (UnpackStatus st = readTables(bits, end); st != UnpackStatus::Ok) return st;
    } else if (!tablesRead_) {
      return UnpackStatus::BadData;
    }
    return decodeSymbols(bits, end);
  }

  UnpackStatus readTables(BlockBits& bits, uint64_t end) {
    tablesRead_ = false;
    uint8_t pre[kPreSymbols];
    for (unsigned i = 0; i < kPreSymbols;) {
      bits.refill();
      unsigned len = static_cast<unsigned>(bits.getBits(4));
      if (len != 15) {
        pre[i++] = static_cast<uint8_t>(len);
        continue;
      }
      unsigned zeros = static_cast<unsigned>(bits.getBits(4));
      if (zeros == 0) {
        pre[i++] = 15;
        continue;
      }
      for (zeros += 2; zeros > 0 && i < kPreSymbols; --zeros) pre[i++] = 0;
    }
    if (bits.position() > end) return UnpackStatus::BadData;
    preTable_.build(pre, kPreSymbols, kPreQuick);

    const unsigned distSymbols = extraDist_ ? kDistSymbolsExtended : kDistSymbols;
    const unsigned total = kMainSymbols + distSymbols + kAlignSymbols + kLengthSymbols;
    uint8_t lengths[kMaxTableLengths];
    for (unsigned i = 0; i < total;) {
      if (bits.position() > end) return UnpackStatus::BadData;
      bits.refill();
      unsigned sym = preTable_.decodeFrom(bits);
      if (sym < 16) {
        lengths[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      unsigned count =
          (sym & 1) == 0 ? 3 + static_cast<unsigned>(bits.getBits(3)) : 11 + static_cast<unsigned>(bits.getBits(7));
      if (sym < 18) {
        if (i == 0) return UnpackStatus::BadData;  // nothing to repeat
        for (; count > 0 && i < total; --count, ++i) lengths[i] = lengths[i - 1];
      } else {
        count = std::min(count, total - i);
        std::memset(lengths + i, 0, count);
        i += count;
      }
    }
    if (bits.position() > end) return UnpackStatus::BadData;

    main_.build(lengths, kMainSymbols, kMainQuick);
    dist_.build(lengths + kMainSymbols, distSymbols, kDistQuick);
    align_.build(lengths + kMainSymbols + distSymbols, kAlignSymbols, kAlignQuick);
    length_.build(lengths + kMainSymbols + distSymbols + kAlignSymbols, kLengthSymbols, kLengthQuick);
    tablesRead_ = true;
    return UnpackStatus::Ok;
  }

  // The hot loop. Everything it touches per symbol lives in locals so that
  // the stores into the window do not force reloads.
  UnpackStatus decodeSymbols(BlockBits bits, const uint64_t end) {
    uint8_t* const win = window_.data();
    const size_t mask = window_.mask();
    const uint64_t winSize = window_.size();
    uint64_t pos = pos_;
    uint64_t checkAt = checkAt_;
    uint64_t d0 = distCache_[0], d1 = distCache_[1], d2 = distCache_[2], d3 = distCache_[3];
    uint32_t lastLen = lastLength_;
    UnpackStatus status = UnpackStatus::Ok;

    while (bits.position() < end) {
      if (pos >= checkAt) [[unlikely]] {
        pos_ = pos;
        status = checkpoint();
        if (status != UnpackStatus::Ok) break;
        checkAt = checkAt_;
      }
      bits.refill();
      const unsigned sym = main_.decodeQuick<kMainQuick>(bits);
      if (sym < 256) {
        win[pos & mask] = static_cast<uint8_t>(sym);
        ++pos;
        continue;
      }
      uint64_t dist;
      uint32_t len;
      if (sym >= 262) {
        len = slotToLength(bits, sym - 262);
        bits.refill();
        const unsigned slot = dist_.decodeQuick<kDistQuick>(bits);
        if (slot < 4) {
          dist = slot + 1;
        } else {
          const unsigned extra = slot / 2 - 1;
          dist = 1 + (uint64_t{2 | (slot & 1)} << extra);
          bits.refill();
          if (extra >= 4) {
            if (extra > 4) dist += bits.getBits(extra - 4) << 4;
            dist += align_.decodeQuick<kAlignQuick>(bits);
          } else {
            dist += bits.getBits(extra);
          }
        }
        // Long distances never carry the shortest lengths, so those codes mean longer ones.
        len += (dist > 0x100) + (dist > 0x2000) + (dist > 0x40000);
        d3 = d2;
        d2 = d1;
        d1 = d0;
        d0 = dist;
      } else if (sym == 256) {
        pos_ = pos;
        status = readFilter(bits, end);
        if (status != UnpackStatus::Ok) break;
        continue;
      } else if (sym == 257) {
        if (lastLen == 0) continue;
        len = lastLen;
        dist = d0;
      } else {
        switch (sym - 258) {
          case 0: dist = d0; break;
          case 1:
            dist = d1;
            d1 = d0;
            break;
          case 2:
            dist = d2;
            d2 = d1;
            d1 = d0;
            break;
          default:
            dist = d3;
            d3 = d2;
            d2 = d1;
            d1 = d0;
            break;
        }
        d0 = dist;
        len = slotToLength(bits, length_.decodeQuick<kLengthQuick>(bits));
      }
      lastLen = len;
      // Nothing before the stream's first byte, nor beyond the ring, may be referenced.
      if (dist - 1 >= pos || dist > winSize) [[unlikely]] {
        status = UnpackStatus::BadData;
        break;
      }
      copyMatch(win, mask, pos, dist, len);
      pos += len;
    }
    if (status == UnpackStatus::Ok && bits.position() > end) status = UnpackStatus::BadData;
    pos_ = pos;
    distCache_ = {d0, d1, d2, d3};
    lastLength_ = lastLen;
    return status;
  }

  UnpackStatus readFilter(BlockBits& bits, uint64_t end) {
    auto number = [&bits] {
      bits.refill();
      unsigned bytes = static_cast<unsigned>(bits.getBits(2)) + 1;
      uint32_t v = 0;
      for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(bits.getBits(8)) << (8 * i);
      return v;
    };
    Filter f;
    f.start = pos_ + number();
    uint32_t length = number();
    bits.refill();
    unsigned type = static_cast<unsigned>(bits.getBits(3));
    if (type == static_cast<unsigned>(FilterType::Delta)) f.channels = static_cast<uint8_t>(bits.getBits(5) + 1);
    if (bits.position() > end || type > static_cast<unsigned>(FilterType::Arm) || length > kMaxFilterLength)
      return UnpackStatus::BadData;
    if (length == 0) return UnpackStatus::Ok;
    f.length = length;
    f.type = static_cast<FilterType>(type);
    // Ranges come in order and do not overlap; anything else is damage.
    if (filterHead_ < filters_.size() && f.start < filters_.back().end()) return UnpackStatus::BadData;
    if (filters_.size() - filterHead_ >= kMaxPendingFilters) return UnpackStatus::BadData;
    if (filterHead_ > 0 && filters_.size() == filters_.capacity()) {
      filters_.erase(filters_.begin(), filters_.begin() + static_cast<ptrdiff_t>(filterHead_));
      filterHead_ = 0;
    }
    filters_.push_back(f);
    return UnpackStatus::Ok;
  }

  UnpackStatus checkpoint() {
    if (pos_ > entryLimit_) return UnpackStatus::BadData;  // more data than the header declares
    if (UnpackStatus st = flush(); st != UnpackStatus::Ok) return st;
    updateCheckpoint();
    return UnpackStatus::Ok;
  }

  // Next position at which the loop must stop to write out or check the size:
  // a chunk further on, or the end of the filter range that holds output back.
  void updateCheckpoint() {
    uint64_t next = flushed_ + kFlushChunk;
    if (filterHead_ < filters_.size()) {
      const Filter& f = filters_[filterHead_];
      if (f.start == flushed_ && f.end() > pos_) next = f.end();
    }
    checkAt_ = std::min(next, entryLimit_ + 1);
  }

  // Writes out everything decoded so far, except a filter range not yet complete.
  UnpackStatus flush() {
    while (flushed_ < pos_) {
      if (filterHead_ == filters_.size()) {
        if (!writeWindow(flushed_, pos_)) return UnpackStatus::Stopped;
        flushed_ = pos_;
        break;
      }
      const Filter& f = filters_[filterHead_];
      if (f.start > flushed_) {
        uint64_t to = std::min(f.start, pos_);
        if (!writeWindow(flushed_, to)) return UnpackStatus::Stopped;
        flushed_ = to;
        continue;
      }
      if (f.end() > pos_) break;
      if (UnpackStatus st = writeFiltered(f); st != UnpackStatus::Ok) return st;
      flushed_ = f.end();
      ++filterHead_;
    }
    if (filterHead_ == filters_.size()) {
      filters_.clear();
      filterHead_ = 0;
    }
    return UnpackStatus::Ok;
  }

  bool writeWindow(uint64_t from, uint64_t to) {
    const uint8_t* win = window_.data();
    const size_t mask = window_.mask();
    size_t at = from & mask;
    uint64_t n = to - from;
    uint64_t first = std::min<uint64_t>(n, window_.size() - at);
    if (!out_->write(win + at, first)) return false;
    return n == first || out_->write(win, n - first);
  }

  UnpackStatus writeFiltered(const Filter& f) {
    try {
      if (filterData_.size() < f.length) filterData_.resize(f.length);
      if (f.type == FilterType::Delta && filterScratch_.size() < f.length) filterScratch_.resize(f.length);
    } catch (const std::bad_alloc&) {
      return UnpackStatus::OutOfMemory;
    }
    const uint8_t* win = window_.data();
    const size_t mask = window_.mask();
    size_t at = f.start & mask;
    size_t first = std::min<size_t>(f.length, window_.size() - at);
    std::copy_n(win + at, first, filterData_.data());
    std::copy_n(win, f.length - first, filterData_.data() + first);
    uint8_t* result = applyFilter(f, filterData_.data(), filterScratch_.data(), f.start - entryStart_);
    return out_->write(result, f.length) ? UnpackStatus::Ok : UnpackStatus::Stopped;
  }

  UnpackStatus finishEntry() {
    if (entryLimit_ != kNoLimit && pos_ != entryLimit_) return UnpackStatus::BadData;
    if (UnpackStatus st = flush(); st != UnpackStatus::Ok) return st;
    // A filter range reaching past the entry's end was never applied.
    if (filterHead_ < filters_.size()) return UnpackStatus::BadData;
    return UnpackStatus::Ok;
  }

  MemoryLimit limit_;
  Window window_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> filterData_;
  std::vector<uint8_t> filterScratch_;
  HuffmanTable preTable_, main_, dist_, align_, length_;
  std::vector<Filter> filters_;
  size_t filterHead_ = 0;
  std::array<uint64_t, 4> distCache_{};
  uint32_t lastLength_ = 0;
  bool tablesRead_ = false;
  bool extraDist_ = false;
  bool broken_ = false;                // the last entry failed part-way
  std::optional<uint64_t> brokenEnd_;  // where it should have ended

  uint64_t pos_ = 0;      // absolute output position since the last non-solid entry
  uint64_t flushed_ = 0;  // everything before it has gone to the sink
  uint64_t checkAt_ = 0;
  uint64_t entryStart_ = 0;
  uint64_t entryLimit_ = 0;
  ByteSink* out_ = nullptr;
};

}  // namespace
}  // namespace rar5

std::unique_ptr<Decompressor> makeRar5Decompressor(const MemoryLimit& limit) {
  return std::make_unique<rar5::Rar5Decompressor>(limit);
}

}  // namespace vellumox::engine
