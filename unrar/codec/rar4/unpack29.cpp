#include "codec/rar4/unpack29.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "codec/bit_input.hpp"
#include "codec/huffman.hpp"
#include "codec/ppmd/ppmd_decoder.hpp"
#include "codec/rar4/rar29_filters.hpp"
#include "memory/large_memory.hpp"

namespace vellumox::engine {
namespace {

using rar29::FilterSchedule;
using rar29::PendingFilter;

// Table sizes: literals + 23 control codes + 28 length slots; distance slots;
// low distance bits (16 values and a repeat code); lengths of repeated matches.
constexpr unsigned kMainSize = 299;
constexpr unsigned kDistSize = 60;
constexpr unsigned kLowDistSize = 17;
constexpr unsigned kRepLenSize = 28;
constexpr unsigned kAllTables = kMainSize + kDistSize + kLowDistSize + kRepLenSize;
constexpr unsigned kPreCodeSize = 20;
constexpr unsigned kLowDistRepeats = 16;
// Quick-table widths: the hot loop decodes with them as constants.
constexpr unsigned kQuickBits = HuffmanTable::kMaxQuickBits;
constexpr unsigned kSmallQuickBits = 7;

// The largest window these versions use; smaller dictionaries share it so
// that a later entry never needs a bigger one.
constexpr uint64_t kDefaultWindow = uint64_t{4} << 20;
// More than one step (a match of at most 287 bytes) writes.
constexpr uint32_t kStepMargin = 512;
// The window is followed by this much slack for wide copies near its end.
constexpr uint32_t kWindowSlack = 64;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  std::array<uint32_t, kDistSize> base{};
  std::array<uint8_t, kDistSize> bits{};
  constexpr DistanceSlots() {
    // Slots per extra-bit count: 4 with none, 2 for each of 1..15, 14 with 16, 12 with 18.
    constexpr uint8_t kCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t dist = 0;
    unsigned slot = 0;
    for (unsigned b = 0; b < 19; ++b)
      for (unsigned j = 0; j < kCounts[b]; ++j, ++slot) {
        base[slot] = dist;
        bits[slot] = static_cast<uint8_t>(b);
        dist += uint32_t{1} << b;
      }
  }
};
constexpr DistanceSlots kDist{};

uint64_t roundUpPow2(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Copies `len` bytes from `distance` back, within a power-of-two window.
// Nothing past the match's end is written: the window ahead still holds the
// oldest history.
[[gnu::always_inline]] inline void copyMatch(uint8_t* win, uint32_t mask, uint32_t& ptr, uint32_t len,
                                             uint32_t distance) {
  uint32_t src = (ptr - distance) & mask;
  uint32_t dst = ptr;
  ptr = (ptr + len) & mask;
  if (src + len > mask + 1 || dst + len > mask + 1) {
    for (uint32_t i = 0; i < len; ++i) win[(dst + i) & mask] = win[(src + i) & mask];
    return;
  }
  // A damaged stream may name a distance of the window's size or more: its
  // source then lies at or ahead of the match, closer than the chunk copies
  // below allow (they would overlap). Byte by byte keeps the stream's meaning.
  if (dst - src != distance) {
    for (uint32_t i = 0; i < len; ++i) win[dst + i] = win[src + i];
    return;
  }
  uint8_t* d = win + dst;
  const uint8_t* s = win + src;
  if (distance >= 16) {
    // Chunks of 16 never read what the same chunk writes; the last chunk is
    // aligned to the end of the match.
    if (len >= 16) {
      uint32_t done = 0;
      for (; done + 16 < len; done += 16) std::memcpy(d + done, s + done, 16);
      std::memcpy(d + len - 16, s + len - 16, 16);
    } else if (len >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + len - 8, s + len - 8, 8);
    } else if (len >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + len - 4, s + len - 4, 4);
    } else {
      for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
    }
  } else if (distance >= 8 && len >= 8) {
    uint32_t done = 0;
    for (; done + 8 < len; done += 8) std::memcpy(d + done, s + done, 8);
    std::memcpy(d + len - 8, s + len - 8, 8);
  } else if (distance == 1) {
    std::memset(d, *s, len);
  } else {
    for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
  }
}

// A register copy of the next bits of a BitInput for the LZ loop: several
// symbols are read from one 64-bit load before the position is written back.
struct CachedBits {
  static constexpr unsigned kValid = 57;  // bits of a window that are always real

  explicit CachedBits(BitInput& input) : in(&input) {}
  void sync() {
    in->skipBits(used);
    used = 0;
  }
  void load() {
    word = in->window();
    stale = false;
  }
  void reload() {
    sync();
    load();
  }
  // Makes the next symbol refill and load again (also after the BitInput was
  // read directly, synced first).
  void invalidate() { stale = true; }
  uint32_t peek16() const { return static_cast<uint32_t>((word << used) >> 48); }
  void skipBits(unsigned n) { used += n; }
  uint32_t getBits(unsigned n) {
    uint32_t v = static_cast<uint32_t>((word << used) >> (64 - n));
    used += n;
    return v;
  }

  BitInput* in;
  uint64_t word = 0;
  unsigned used = 0;  // bits of `word` consumed, not yet written back
  bool stale = true;
};

class Rar29Decoder final : public Decompressor {
 public:
  explicit Rar29Decoder(const MemoryLimit& limit) : limit_(limit) {}

  UnpackStatus unpack(ByteSource& source, ByteSink& sink, const UnpackJob& job) override;

 private:
  UnpackStatus unpackEntry(ByteSource& source, ByteSink& sink, const UnpackJob& job);
  // Why a decoding loop handed control back (clang-format misreads an attribute on an enum).
  // clang-format off
  enum class [[nodiscard]] Signal { Room, Switch, End, BadData, Unknown, OutOfMemory };
  // clang-format on

  UnpackStatus prepareWindow(const UnpackJob& job);
  void resetState();
  Signal readTables(BitInput& in);
  Signal readLzTables(BitInput& in);
  Signal startPpmBlock(BitInput& in);
  Signal decodeLz(BitInput& in);
  Signal decodePpm(BitInput& in);
  Signal readEndOfBlock(BitInput& in);
  Signal readFilterLz(BitInput& in);
  Signal readFilterPpm(BitInput& in);
  Signal addFilter(uint8_t firstByte, const uint8_t* code, size_t size);
  Signal atEnd() const;

  // Output side.
  uint32_t pendingBytes() const { return (unpPtr_ - wrPtr_) & mask_; }
  uint32_t stopPoint() const;
  bool beyondEntry() const;
  UnpackStatus flush();
  bool writeArea(uint32_t from, uint32_t to);
  bool emit(const uint8_t* data, uint32_t size);

  MemoryLimit limit_;
  LargeMemory window_;
  uint32_t windowSize_ = 0;
  uint32_t mask_ = 0;
  uint32_t unpPtr_ = 0;
  uint32_t wrPtr_ = 0;

  std::array<uint32_t, 4> oldDist_{};
  uint32_t lastLength_ = 0;
  uint32_t prevLowDist_ = 0;
  uint32_t lowDistRepeat_ = 0;
  std::array<uint8_t, kAllTables> oldLengths_{};
  HuffmanTable mainCode_, distCode_, lowDistCode_, repLenCode_;
  bool tablesRead_ = false;
  bool ppmBlock_ = false;
  int ppmEscape_ = 2;
  std::unique_ptr<PpmdDecoder> ppm_;

  FilterSchedule filters_;
  std::unique_ptr<uint8_t[]> vmMemory_;

  // The entry being decoded.
  ByteSink* sink_ = nullptr;
  uint64_t unpackedSize_ = 0;
  bool sizeKnown_ = true;
  uint64_t consumed_ = 0;  // window bytes passed to output (before filtering)
  uint64_t written_ = 0;   // bytes produced for the entry, including any excess
  bool sinkStopped_ = false;
  // Where the last entry should have ended when it failed part-way (solid continuation).
  std::optional<uint32_t> brokenEnd_;
};

UnpackStatus Rar29Decoder::prepareWindow(const UnpackJob& job) {
  uint64_t wanted = roundUpPow2(std::max<uint64_t>(job.dictionarySize, 1u << 16));
  if (wanted > limit_.maxBytes || wanted > (uint64_t{1} << 31)) return UnpackStatus::OutOfMemory;
  if (wanted < kDefaultWindow && kDefaultWindow <= limit_.maxBytes) wanted = kDefaultWindow;
  if (wanted <= windowSize_) return UnpackStatus::Ok;

  // Zero-filled by the system: a window larger than the entries needs no
  // clearing, and a corrupt stream reaching back before its start reads zeros.
  LargeMemory bigger(wanted + kWindowSlack);
  if (!bigger) return UnpackStatus::OutOfMemory;
  if (window_ && job.solid) {
    // Keep every position's content where the continuing stream expects it:
    // the bytes behind unpPtr_ stay at the same distances.
    uint32_t newSize = static_cast<uint32_t>(wanted);
    std::memcpy(bigger.data(), window_.data(), unpPtr_);
    uint32_t tail = windowSize_ - unpPtr_;
    std::memcpy(bigger.data() + newSize - tail, window_.data() + unpPtr_, tail);
  }
  window_ = std::move(bigger);
  windowSize_ = static_cast<uint32_t>(wanted);
  mask_ = windowSize_ - 1;
  return UnpackStatus::Ok;
}

void Rar29Decoder::resetState() {
  unpPtr_ = wrPtr_ = 0;
  oldDist_.fill(0);
  lastLength_ = 0;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  oldLengths_.fill(0);
  tablesRead_ = false;
  ppmBlock_ = false;
  ppmEscape_ = 2;
  filters_.reset(false);
}

UnpackStatus Rar29Decoder::unpack(ByteSource& source, ByteSink& sink, const UnpackJob& job) {
  // A solid entry after one that failed part-way counts its match distances
  // from where that one should have ended: go on from there. Whatever refers
  // to the missing bytes decodes wrong and fails its checksum.
  if (job.solid && brokenEnd_ && window_) unpPtr_ = *brokenEnd_ & mask_;
  brokenEnd_.reset();
  const uint32_t start = job.solid ? unpPtr_ : 0;
  const UnpackStatus status = unpackEntry(source, sink, job);
  if (status != UnpackStatus::Ok && window_ && job.unpackedSizeKnown)
    brokenEnd_ = static_cast<uint32_t>((start + job.unpackedSize) & mask_);
  return status;
}

UnpackStatus Rar29Decoder::unpackEntry(ByteSource& source, ByteSink& sink, const UnpackJob& job) {
  UnpackStatus status = prepareWindow(job);
  if (status != UnpackStatus::Ok) return status;
  if (!vmMemory_) vmMemory_ = std::make_unique<uint8_t[]>(rar29::kVmMemorySize + kWindowSlack);

  if (!job.solid) {
    resetState();
  } else {
    filters_.reset(true);
    wrPtr_ = unpPtr_;
  }
  sink_ = &sink;
  unpackedSize_ = job.unpackedSize;
  sizeKnown_ = job.unpackedSizeKnown;
  consumed_ = written_ = 0;
  sinkStopped_ = false;

  // Small entries get a small input buffer: it is zeroed and refilled per entry.
  size_t chunk = size_t{1} << 16;
  if (sizeKnown_)
    while (chunk > 4096 && chunk / 2 >= unpackedSize_ + 256) chunk /= 2;
  BitInput in(source, chunk);
  // An empty entry may come without any packed data at all.
  if (sizeKnown_ && unpackedSize_ == 0 && in.exhausted()) return UnpackStatus::Ok;
  Signal signal = Signal::Switch;
  if (!job.solid || !tablesRead_) signal = readTables(in);

  while (signal == Signal::Switch || signal == Signal::Room) {
    if (signal == Signal::Room) {
      if (beyondEntry()) break;
      status = flush();
      if (status != UnpackStatus::Ok) return status;
      // Filters waiting for data that never comes would make us overwrite
      // unwritten output: only a corrupt stream does that.
      if (pendingBytes() >= windowSize_ - kStepMargin) return UnpackStatus::BadData;
    }
    signal = ppmBlock_ ? decodePpm(in) : decodeLz(in);
  }
  switch (signal) {
    case Signal::BadData: return UnpackStatus::BadData;
    case Signal::Unknown: return UnpackStatus::UnknownMethod;
    case Signal::OutOfMemory: return UnpackStatus::OutOfMemory;
    default: break;
  }
  status = flush();
  if (status != UnpackStatus::Ok) return status;
  if (sizeKnown_ && written_ < unpackedSize_) return UnpackStatus::BadData;
  return UnpackStatus::Ok;
}

// ---- Block headers ----

Rar29Decoder::Signal Rar29Decoder::readTables(BitInput& in) {
  in.alignToByte();
  in.refillIfNeeded();
  if (in.peek16() & 0x8000) return startPpmBlock(in);
  return readLzTables(in);
}

Rar29Decoder::Signal Rar29Decoder::startPpmBlock(BitInput& in) {
  uint32_t flags = in.getBits(8);
  if (!ppm_) ppm_ = std::make_unique<PpmdDecoder>();
  const bool reset = flags & 0x20;
  uint32_t megabytes = 0;
  if (reset) megabytes = in.getBits(8);
  if (flags & 0x40) ppmEscape_ = static_cast<int>(in.getBits(8));
  if (in.overrun()) return Signal::BadData;
  if (reset) {
    unsigned order = (flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) return Signal::BadData;
    if (!ppm_->allocate((size_t{megabytes} + 1) << 20, limit_)) return Signal::OutOfMemory;
    ppm_->restart(order);
  } else if (!ppm_->started()) {
    return Signal::BadData;
  }
  ppm_->startRangeDecoder(in);
  if (in.overrun()) return Signal::BadData;
  ppmBlock_ = true;
  return Signal::Switch;
}

Rar29Decoder::Signal Rar29Decoder::readLzTables(BitInput& in) {
  ppmBlock_ = false;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  // Without the "keep" bit the new lengths are not deltas of the old ones.
  if (!(in.peek16() & 0x4000)) oldLengths_.fill(0);
  in.skipBits(2);

  std::array<uint8_t, kPreCodeSize> preLengths{};
  for (unsigned i = 0; i < kPreCodeSize;) {
    uint32_t len = in.getBits(4);
    if (len == 15) {
      uint32_t zeros = in.getBits(4);
      if (zeros == 0) {
        preLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < kPreCodeSize; --zeros) preLengths[i++] = 0;
      }
    } else {
      preLengths[i++] = static_cast<uint8_t>(len);
    }
  }
  HuffmanTable preCode;
  preCode.build(preLengths.data(), kPreCodeSize, 8);

  std::array<uint8_t, kAllTables> lengths{};
  for (unsigned i = 0; i < kAllTables;) {
    in.refillIfNeeded();
    if (in.overrun()) return Signal::BadData;
    unsigned sym = preCode.decode(in);
    if (sym < 16) {
      lengths[i] = static_cast<uint8_t>((sym + oldLengths_[i]) & 0xF);
      ++i;
    } else if (sym < 18) {
      uint32_t n = sym == 16 ? in.getBits(3) + 3 : in.getBits(7) + 11;
      if (i == 0) return Signal::BadData;
      for (; n > 0 && i < kAllTables; --n, ++i) lengths[i] = lengths[i - 1];
    } else {
      uint32_t n = sym == 18 ? in.getBits(3) + 3 : in.getBits(7) + 11;
      for (; n > 0 && i < kAllTables; --n) lengths[i++] = 0;
    }
  }
  if (in.overrun()) return Signal::BadData;
  oldLengths_ = lengths;
  mainCode_.build(lengths.data(), kMainSize, kQuickBits);
  distCode_.build(lengths.data() + kMainSize, kDistSize, kQuickBits);
  lowDistCode_.build(lengths.data() + kMainSize + kDistSize, kLowDistSize, kSmallQuickBits);
  repLenCode_.build(lengths.data() + kMainSize + kDistSize + kLowDistSize, kRepLenSize, kSmallQuickBits);
  tablesRead_ = true;
  return Signal::Switch;
}

Rar29Decoder::Signal Rar29Decoder::readEndOfBlock(BitInput& in) {
  uint32_t bits = in.peek16();
  bool newTable;
  bool newFile = false;
  if (bits & 0x8000) {
    newTable = true;
    in.skipBits(1);
  } else {
    newFile = true;
    newTable = bits & 0x4000;
    in.skipBits(2);
  }
  tablesRead_ = !newTable;
  if (newFile) return Signal::End;
  return readTables(in);
}

// ---- Filters ----

Rar29Decoder::Signal Rar29Decoder::addFilter(uint8_t firstByte, const uint8_t* code, size_t size) {
  switch (filters_.add(firstByte, code, size, unpPtr_, wrPtr_, mask_)) {
    case UnpackStatus::Ok: return Signal::Switch;
    case UnpackStatus::UnknownMethod: return Signal::Unknown;
    default: return Signal::BadData;
  }
}

Rar29Decoder::Signal Rar29Decoder::readFilterLz(BitInput& in) {
  uint32_t firstByte = in.getBits(8);
  uint32_t length = (firstByte & 7) + 1;
  if (length == 7)
    length = in.getBits(8) + 7;
  else if (length == 8)
    length = in.getBits(16);
  if (length == 0) return Signal::BadData;
  std::array<uint8_t, 0x10000> code;
  for (uint32_t i = 0; i < length; ++i) {
    in.refillIfNeeded();
    code[i] = static_cast<uint8_t>(in.getBits(8));
  }
  if (in.overrun()) return Signal::BadData;
  return addFilter(static_cast<uint8_t>(firstByte), code.data(), length);
}

Rar29Decoder::Signal Rar29Decoder::readFilterPpm(BitInput& in) {
  auto next = [&]() {
    in.refillIfNeeded();
    return ppm_->decodeSymbol(in);
  };
  int firstByte = next();
  if (firstByte < 0) return Signal::BadData;
  uint32_t length = (firstByte & 7) + 1;
  if (length == 7) {
    int b = next();
    if (b < 0) return Signal::BadData;
    length = b + 7;
  } else if (length == 8) {
    int hi = next();
    int lo = next();
    if (hi < 0 || lo < 0) return Signal::BadData;
    length = static_cast<uint32_t>(hi) << 8 | static_cast<uint32_t>(lo);
  }
  if (length == 0) return Signal::BadData;
  std::array<uint8_t, 0x10000> code;
  for (uint32_t i = 0; i < length; ++i) {
    int b = next();
    if (b < 0 || in.overrun()) return Signal::BadData;
    code[i] = static_cast<uint8_t>(b);
  }
  return addFilter(static_cast<uint8_t>(firstByte), code.data(), length);
}

// ---- Decoding loops ----

uint32_t Rar29Decoder::stopPoint() const {
  uint32_t stop = windowSize_ - kStepMargin;
  if (sizeKnown_) {
    uint64_t left = unpackedSize_ > consumed_ ? unpackedSize_ - consumed_ : 0;
    if (left + 1 < stop) stop = static_cast<uint32_t>(left + 1);
  }
  return stop;
}

bool Rar29Decoder::beyondEntry() const { return sizeKnown_ && consumed_ + pendingBytes() > unpackedSize_; }

// A stream that runs out is complete only once the entry's bytes are all there.
Rar29Decoder::Signal Rar29Decoder::atEnd() const {
  if (!sizeKnown_ || consumed_ + pendingBytes() >= unpackedSize_) return Signal::End;
  return Signal::BadData;
}

Rar29Decoder::Signal Rar29Decoder::decodeLz(BitInput& in) {
  uint8_t* const win = window_.data();
  const uint32_t mask = mask_;
  const uint32_t stop = stopPoint();
  const uint32_t wr = wrPtr_;
  uint32_t ptr = unpPtr_;
  // The hot state lives in locals: window stores may alias any member.
  std::array<uint32_t, 4> oldDist = oldDist_;
  uint32_t lastLength = lastLength_;
  uint32_t prevLowDist = prevLowDist_;
  uint32_t lowDistRepeat = lowDistRepeat_;
  auto save = [&] {
    unpPtr_ = ptr;
    oldDist_ = oldDist;
    lastLength_ = lastLength;
    prevLowDist_ = prevLowDist;
    lowDistRepeat_ = lowDistRepeat;
  };
  auto load = [&] {
    oldDist = oldDist_;
    lastLength = lastLength_;
    prevLowDist = prevLowDist_;
    lowDistRepeat = lowDistRepeat_;
  };
  auto pushDistance = [&](uint32_t distance) {
    oldDist[3] = oldDist[2];
    oldDist[2] = oldDist[1];
    oldDist[1] = oldDist[0];
    oldDist[0] = distance;
  };

  CachedBits bits(in);
  Signal signal = Signal::Room;
  for (;;) {
    if (((ptr - wr) & mask) >= stop) break;
    // One load serves as many short symbols as fit; a match needs at most
    // 35 bits before its distance bits, which get a load of their own.
    if (bits.stale || bits.used > CachedBits::kValid - 35) {
      bits.sync();
      in.refillIfNeeded();
      if (in.overrun()) {
        save();
        return atEnd();
      }
      bits.load();
    }
    unsigned sym = mainCode_.decodeQuick<kQuickBits>(bits);
    if (sym < 256) {
      win[ptr] = static_cast<uint8_t>(sym);
      ptr = (ptr + 1) & mask;
      continue;
    }
    if (sym >= 271) {
      sym -= 271;
      uint32_t length = kLengthBase[sym] + 3u;
      if (unsigned n = kLengthBits[sym]) length += bits.getBits(n);
      const unsigned slot = distCode_.decodeQuick<kQuickBits>(bits);
      uint32_t distance = kDist.base[slot] + 1;
      const unsigned n = kDist.bits[slot];
      // Up to 14 more bits and a low-distance code: load again, and make the
      // next symbol check for a refill first.
      bits.reload();
      bits.invalidate();
      if (slot > 9) {
        if (n > 4) distance += bits.getBits(n - 4) << 4;
        if (lowDistRepeat > 0) {
          --lowDistRepeat;
          distance += prevLowDist;
        } else {
          const unsigned low = lowDistCode_.decodeQuick<kSmallQuickBits>(bits);
          if (low == 16) {
            lowDistRepeat = kLowDistRepeats - 1;
            distance += prevLowDist;
          } else {
            distance += low;
            prevLowDist = low;
          }
        }
      } else if (n > 0) {
        distance += bits.getBits(n);
      }
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      pushDistance(distance);
      lastLength = length;
      copyMatch(win, mask, ptr, length, distance);
      continue;
    }
    if (sym < 263) {
      if (sym == 256 || sym == 257) {
        bits.sync();
        save();
        signal = sym == 256 ? readEndOfBlock(in) : readFilterLz(in);
        if (signal != Signal::Switch || ppmBlock_) return signal;
        load();
        bits.invalidate();
        continue;
      }
      if (sym == 258) {
        if (lastLength != 0) copyMatch(win, mask, ptr, lastLength, oldDist[0]);
        continue;
      }
      const unsigned index = sym - 259;
      const uint32_t distance = oldDist[index];
      for (unsigned i = index; i > 0; --i) oldDist[i] = oldDist[i - 1];
      oldDist[0] = distance;
      const unsigned lenSlot = repLenCode_.decodeQuick<kSmallQuickBits>(bits);
      uint32_t length = kLengthBase[lenSlot] + 2u;
      if (unsigned n = kLengthBits[lenSlot]) length += bits.getBits(n);
      lastLength = length;
      copyMatch(win, mask, ptr, length, distance);
      continue;
    }
    // 263..270: short distances with length 2.
    sym -= 263;
    const uint32_t distance = kShortBase[sym] + 1u + bits.getBits(kShortBits[sym]);
    pushDistance(distance);
    lastLength = 2;
    copyMatch(win, mask, ptr, 2, distance);
  }
  bits.sync();
  save();
  return signal;
}

Rar29Decoder::Signal Rar29Decoder::decodePpm(BitInput& in) {
  uint8_t* const win = window_.data();
  const uint32_t stop = stopPoint();
  PpmdDecoder& ppm = *ppm_;
  for (;;) {
    if (pendingBytes() >= stop) return Signal::Room;
    in.refillIfNeeded();
    if (in.overrun()) return atEnd();
    int ch = ppm.decodeSymbol(in);
    if (ch < 0) return Signal::BadData;
    if (ch == ppmEscape_) {
      in.refillIfNeeded();
      int code = ppm.decodeSymbol(in);
      switch (code) {
        case 0:  // end of block: new tables (LZ or PPM) follow
          return readTables(in);
        case 2:  // end of the entry's data
          return Signal::End;
        case 3: {
          Signal s = readFilterPpm(in);
          if (s != Signal::Switch) return s;
          continue;
        }
        case 4: {  // match: three distance bytes, one length byte
          uint32_t distance = 0;
          int length = 0;
          for (int i = 0; i < 4; ++i) {
            in.refillIfNeeded();
            int b = ppm.decodeSymbol(in);
            if (b < 0) return Signal::BadData;
            if (i == 3)
              length = b;
            else
              distance = distance << 8 | static_cast<uint32_t>(b);
          }
          copyMatch(win, mask_, unpPtr_, static_cast<uint32_t>(length) + 32, distance + 2);
          continue;
        }
        case 5: {  // run of the previous byte
          in.refillIfNeeded();
          int length = ppm.decodeSymbol(in);
          if (length < 0) return Signal::BadData;
          copyMatch(win, mask_, unpPtr_, static_cast<uint32_t>(length) + 4, 1);
          continue;
        }
        case -1: return Signal::BadData;
        default:  // the escape byte itself
          break;
      }
    }
    win[unpPtr_] = static_cast<uint8_t>(ch);
    unpPtr_ = (unpPtr_ + 1) & mask_;
  }
}

// ---- Output ----

bool Rar29Decoder::emit(const uint8_t* data, uint32_t size) {
  uint64_t room = sizeKnown_ ? (unpackedSize_ > written_ ? unpackedSize_ - written_ : 0) : size;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, room));
  written_ += size;
  if (n == 0 || sinkStopped_) return !sinkStopped_;
  if (!sink_->write(data, n)) sinkStopped_ = true;
  return !sinkStopped_;
}

bool Rar29Decoder::writeArea(uint32_t from, uint32_t to) {
  uint32_t size = (to - from) & mask_;
  consumed_ += size;
  if (from + size <= windowSize_) return emit(window_.data() + from, size);
  uint32_t first = windowSize_ - from;
  return emit(window_.data() + from, first) && emit(window_.data(), size - first);
}

UnpackStatus Rar29Decoder::flush() {
  uint32_t border = wrPtr_;
  uint32_t writeSize = (unpPtr_ - border) & mask_;
  auto& list = filters_.pending();
  std::vector<bool> applied(list.size(), false);
  bool blocked = false;

  for (size_t i = 0; i < list.size() && !blocked; ++i) {
    if (applied[i]) continue;
    PendingFilter& f = list[i];
    if (f.nextWindow) {
      f.nextWindow = false;
      continue;
    }
    if (((f.blockStart - border) & mask_) >= writeSize) continue;
    if (border != f.blockStart) {
      if (!writeArea(border, f.blockStart)) return UnpackStatus::Stopped;
      border = f.blockStart;
      writeSize = (unpPtr_ - border) & mask_;
    }
    if (f.blockLength > writeSize) {
      // The block is not decoded completely yet: resume here next time.
      for (size_t j = i; j < list.size(); ++j) list[j].nextWindow = false;
      blocked = true;
      break;
    }
    uint8_t* mem = vmMemory_.get();
    const uint32_t start = f.blockStart;
    const uint32_t length = f.blockLength;
    const uint32_t end = (start + length) & mask_;
    if (start + length <= windowSize_) {
      std::memcpy(mem, window_.data() + start, length);
    } else {
      uint32_t first = windowSize_ - start;
      std::memcpy(mem, window_.data() + start, first);
      std::memcpy(mem + first, window_.data(), length - first);
    }
    uint32_t outOffset = 0, outSize = 0;
    if (!rar29::applyFilter(f, mem, static_cast<uint32_t>(written_), outOffset, outSize)) return UnpackStatus::BadData;
    applied[i] = true;
    // Further filters on exactly the output of this one run on it in turn.
    while (i + 1 < list.size()) {
      PendingFilter& next = list[i + 1];
      if (applied[i + 1] || next.blockStart != start || next.blockLength != outSize || next.nextWindow) break;
      std::memmove(mem, mem + outOffset, outSize);
      if (!rar29::applyFilter(next, mem, static_cast<uint32_t>(written_), outOffset, outSize))
        return UnpackStatus::BadData;
      ++i;
      applied[i] = true;
    }
    consumed_ += length;
    if (!emit(mem + outOffset, outSize)) return UnpackStatus::Stopped;
    border = end;
    writeSize = (unpPtr_ - border) & mask_;
  }

  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (!applied[i]) list[kept++] = list[i];
  list.resize(kept);

  if (!blocked) {
    if (!writeArea(border, unpPtr_)) return UnpackStatus::Stopped;
    border = unpPtr_;
  }
  wrPtr_ = border;
  return UnpackStatus::Ok;
}

}  // namespace

std::unique_ptr<Decompressor> makeRar29Decompressor(const MemoryLimit& limit) {
  return std::make_unique<Rar29Decoder>(limit);
}

}  // namespace vellumox::engine
