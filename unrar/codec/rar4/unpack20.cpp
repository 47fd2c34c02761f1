// The 2.x method (versions 20 and 26): LZ77 over a window of up to 1 MiB with
// Huffman-coded literals/lengths, distances and repeated-distance lengths, or
// a multimedia block that codes up to four interleaved byte channels as
// differences from an adaptive linear predictor. Code lengths travel through
// a 19-symbol pre-code as deltas of the previous block's lengths; tables,
// predictors and recent distances carry over between solid entries.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/bit_input.hpp"
#include "codec/huffman.hpp"
#include "codec/rar4/legacy.hpp"
#include "codec/rar4/unpack20_window.hpp"

namespace vellumox::engine {

namespace {

constexpr unsigned kMainSymbols = 298;  // literals, repeats, table switch, length slots
constexpr unsigned kDistSymbols = 48;
constexpr unsigned kRepSymbols = 28;
constexpr unsigned kPreSymbols = 19;
constexpr unsigned kAudioSymbols = 257;  // 256 deltas and the table switch
constexpr unsigned kMaxChannels = 4;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Each base is the previous one plus 2^bits of that row, so the slots tile the distances without
// gaps. Slot 10 has base 32 and 4 bits, giving 33 to 48 once the decoder adds 1; the last slot
// ends at 983040 + 65535 + 1 = 1048576.
constexpr uint32_t kDistBase[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                    32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                    32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                    524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint8_t kShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// One audio channel's predictor: weights K1..K5 over the last deltas, tuned
// every 32 bytes towards whichever weight change would have erred least.
struct AudioChannel {
  // k[0] to k[3] weigh d[0] to d[3]; k[4] weighs the delta of the channel decoded just before.
  int k[5] = {};
  // d[0] is the last delta, d[1] its change from the delta before, d[2] and d[3] the two previous
  // values of d[1].
  int d[4] = {};
  int lastDelta = 0;
  // Slot 0 sums the error with the weights as they are; slots 1 + 2i and 2 + 2i sum it as if k[i]
  // were one lower or one higher.
  uint32_t dif[11] = {};
  uint32_t byteCount = 0;
  int lastChar = 0;
};

// One instance must see the entries of a solid run in order: the window, code tables, length
// history, predictors and recent distances all live here. The bit reader is made afresh for each
// entry.
class Rar20Decoder final : public Decompressor {
 public:
  explicit Rar20Decoder(const MemoryLimit& limit) : limit_(limit) {}

  UnpackStatus unpack(ByteSource& source, ByteSink& out, const UnpackJob& job) override {
    if (!window_.ensure(job.dictionarySize, limit_)) return UnpackStatus::OutOfMemory;
    if (!job.solid) resetState();
    window_.beginEntry(job.unpackedSize, job.unpackedSizeKnown);

    legacy::CountingSource counted(source);
    BitInput in(counted);
    // An empty entry may have no tables to read, so it returns first. The reset above has already
    // happened, so a non-solid empty entry still clears the history.
    if (job.unpackedSizeKnown && job.unpackedSize == 0) return UnpackStatus::Ok;
    if (!tablesRead_ && !readTables(in)) return UnpackStatus::BadData;

    UnpackStatus status = decode(in, counted, out, job);
    if (status != UnpackStatus::Ok) return status;
    return window_.flush(out) ? UnpackStatus::Ok : UnpackStatus::Stopped;
  }

 private:
  UnpackStatus decode(BitInput& in, legacy::CountingSource& counted, ByteSink& out, const UnpackJob& job);
  bool readTables(BitInput& in);
  void readLastTables(BitInput& in, legacy::CountingSource& counted);
  uint8_t decodeAudio(int delta);
  void copyString(uint32_t length, uint32_t distance) {
    // A ring of four: the slot just behind oldDistPtr_ holds the newest distance. Repeated matches
    // come through here too, so a reused distance is stored again and the ring can hold
    // duplicates.
    lastDist_ = oldDist_[oldDistPtr_++ & 3] = distance;
    oldDistPtr_ &= 3;
    lastLength_ = length;
    window_.copy(length, distance);
    produced_ += length;
  }
  uint32_t extraBits(BitInput& in, unsigned bits) { return bits ? in.getBits(bits) : 0; }

  void resetState() {
    tablesRead_ = false;
    audioBlock_ = false;
    channelDelta_ = 0;
    curChannel_ = 0;
    channels_ = 1;
    for (auto& a : audio_) a = AudioChannel{};
    std::memset(oldTable_, 0, sizeof oldTable_);
    std::memset(oldDist_, 0, sizeof oldDist_);
    oldDistPtr_ = 0;
    lastDist_ = lastLength_ = 0;
  }

  MemoryLimit limit_;
  legacy::Window window_;
  uint64_t produced_ = 0;

  HuffmanTable main_, dist_, rep_;
  std::array<HuffmanTable, kMaxChannels> audioTables_;
  uint8_t oldTable_[kAudioSymbols * kMaxChannels] = {};
  bool tablesRead_ = false;
  bool audioBlock_ = false;
  unsigned channels_ = 1;
  unsigned curChannel_ = 0;
  int channelDelta_ = 0;
  AudioChannel audio_[kMaxChannels];
  uint32_t oldDist_[4] = {};
  unsigned oldDistPtr_ = 0;
  uint32_t lastDist_ = 0;
  uint32_t lastLength_ = 0;
};

// Reads a block header and its code lengths. The decoding tables and oldTable_ get their new
// contents only after the whole set has been read without an overrun.
bool Rar20Decoder::readTables(BitInput& in) {
  in.refillIfNeeded();
  uint32_t head = in.peek16();
  audioBlock_ = head & 0x8000;
  // With this bit clear the old lengths become zero, so the deltas below are plain lengths.
  if (!(head & 0x4000)) std::memset(oldTable_, 0, sizeof oldTable_);
  in.skipBits(2);
  unsigned tableSize;
  if (audioBlock_) {
    channels_ = ((head >> 12) & 3) + 1;
    // The new block may have fewer channels. A stale index of 3 with two channels would never
    // equal channels_ after its increment, so it would not wrap.
    if (curChannel_ >= channels_) curChannel_ = 0;
    in.skipBits(2);
    tableSize = kAudioSymbols * channels_;
  } else {
    tableSize = kMainSymbols + kDistSymbols + kRepSymbols;
  }

  uint8_t preLengths[kPreSymbols];
  for (auto& len : preLengths) len = static_cast<uint8_t>(in.getBits(4));
  HuffmanTable pre;
  pre.build(preLengths, kPreSymbols);

  uint8_t table[kAudioSymbols * kMaxChannels] = {};
  for (unsigned i = 0; i < tableSize;) {
    in.refillIfNeeded();
    if (in.overrun()) return false;
    unsigned number = pre.decode(in);
    if (number < 16) {
      // Lengths are added modulo 16: an old length of 14 and a delta of 5 give 3.
      table[i] = static_cast<uint8_t>((number + oldTable_[i]) & 0xF);
      ++i;
    } else if (number == 16) {
      // Repeat the previous length 3..6 times.
      if (i == 0) return false;
      unsigned n = in.getBits(2) + 3;
      // A run that reaches past the last symbol is cut at tableSize; the same holds for the zero
      // runs below.
      for (; n > 0 && i < tableSize; --n, ++i) table[i] = table[i - 1];
    } else {
      unsigned n = number == 17 ? in.getBits(3) + 3 : in.getBits(7) + 11;
      for (; n > 0 && i < tableSize; --n) table[i++] = 0;
    }
  }
  if (in.overrun()) return false;
  tablesRead_ = true;
  if (audioBlock_) {
    for (unsigned c = 0; c < channels_; ++c) audioTables_[c].build(table + c * kAudioSymbols, kAudioSymbols);
  } else {
    main_.build(table, kMainSymbols);
    dist_.build(table + kMainSymbols, kDistSymbols);
    rep_.build(table + kMainSymbols + kDistSymbols, kRepSymbols);
  }
  std::memcpy(oldTable_, table, tableSize);
  return true;
}

// A table switch may sit right at the end of an entry's data; it belongs to
// the next solid entry, so read it while these bytes are still at hand.
void Rar20Decoder::readLastTables(BitInput& in, legacy::CountingSource& counted) {
  // Until the source has reported its end, remaining() is huge and the check passes. The symbol
  // decoded below is dropped if it is no table switch, which costs nothing as the entry is
  // finished.
  if (counted.remaining(in.bitPosition() / 8) < 5) return;
  in.refillIfNeeded();
  if (audioBlock_) {
    if (audioTables_[curChannel_].decode(in) == 256) readTables(in);
  } else if (main_.decode(in) == 269) {
    readTables(in);
  }
}

uint8_t Rar20Decoder::decodeAudio(int delta) {
  AudioChannel& v = audio_[curChannel_];
  ++v.byteCount;
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.lastDelta - v.d[0];
  v.d[0] = v.lastDelta;
  int predicted =
      8 * v.lastChar + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] + v.k[3] * v.d[3] + v.k[4] * channelDelta_;
  predicted = (predicted >> 3) & 0xFF;
  int ch = predicted - delta;

  // The prediction sum is in eighths, so the delta is scaled by 8 to match. As delta is prediction
  // minus actual value, raising k[i] by one would turn this error into d + v.d[i], and lowering it
  // into d - v.d[i].
  int d = static_cast<int8_t>(delta) * 8;
  v.dif[0] += std::abs(d);
  for (int i = 0; i < 4; ++i) {
    v.dif[1 + 2 * i] += std::abs(d - v.d[i]);
    v.dif[2 + 2 * i] += std::abs(d + v.d[i]);
  }
  v.dif[9] += std::abs(d - channelDelta_);
  v.dif[10] += std::abs(d + channelDelta_);

  // This must follow the sums above, which still need the previous channel's delta.
  channelDelta_ = v.lastDelta = static_cast<int8_t>(ch - v.lastChar);
  // ch may leave the byte range: prediction 3 and delta 5 give -2. It can be kept unmasked because
  // later uses reduce it modulo 256, where -2 and 254 are the same.
  v.lastChar = ch;

  if ((v.byteCount & 0x1F) == 0) {
    uint32_t minDif = v.dif[0];
    unsigned best = 0;
    v.dif[0] = 0;
    for (unsigned i = 1; i < 11; ++i) {
      if (v.dif[i] < minDif) {
        minDif = v.dif[i];
        best = i;
      }
      v.dif[i] = 0;
    }
    if (best != 0) {
      // Slots pair up per weight: 3 and 4 both select k[1], the odd one lowering it and the even
      // one raising it. The tests keep weights within -17 to 16.
      int& k = v.k[(best - 1) / 2];
      if (best & 1) {
        if (k >= -16) --k;
      } else if (k < 16) {
        ++k;
      }
    }
  }
  return static_cast<uint8_t>(ch);
}

UnpackStatus Rar20Decoder::decode(BitInput& in, legacy::CountingSource& counted, ByteSink& out, const UnpackJob& job) {
  const uint64_t target = job.unpackedSizeKnown ? job.unpackedSize : UINT64_MAX;
  produced_ = 0;
  while (produced_ < target) {
    in.refillIfNeeded();
    if (in.overrun()) return UnpackStatus::BadData;
    if (!job.unpackedSizeKnown && in.exhausted()) break;
    // A step adds at most 260 bytes, so flushing at size - 1024 keeps pending() from wrapping
    // round to a small number and losing output.
    if (window_.pending() >= window_.flushMark() && !window_.flush(out)) return UnpackStatus::Stopped;

    if (audioBlock_) {
      unsigned number = audioTables_[curChannel_].decode(in);
      if (number == 256) {
        if (!readTables(in)) return UnpackStatus::BadData;
        continue;
      }
      window_.put(decodeAudio(static_cast<int>(number)));
      ++produced_;
      if (++curChannel_ == channels_) curChannel_ = 0;
      continue;
    }

    unsigned number = main_.decode(in);
    if (number < 256) {
      window_.put(static_cast<uint8_t>(number));
      ++produced_;
    } else if (number > 269) {
      number -= 270;
      uint32_t length = kLengthBase[number] + 3 + extraBits(in, kLengthBits[number]);
      unsigned slot = dist_.decode(in);
      if (slot >= kDistSymbols) return UnpackStatus::BadData;
      uint32_t distance = kDistBase[slot] + 1 + extraBits(in, kDistBits[slot]);
      // Far matches get a longer length for the same code: length slot 0 means 3 bytes, but 4 from
      // distance 8192 and 5 from 262144.
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      copyString(length, distance);
    } else if (number == 269) {
      if (!readTables(in)) return UnpackStatus::BadData;
    } else if (number == 256) {
      copyString(lastLength_, lastDist_);
    } else if (number < 261) {
      // 257 picks the newest distance and 260 the oldest. With oldDistPtr_ at 0, 257 gives (0 - 1)
      // & 3 = 3, the slot written last.
      uint32_t distance = oldDist_[(oldDistPtr_ - (number - 256)) & 3];
      unsigned slot = rep_.decode(in);
      if (slot >= kRepSymbols) return UnpackStatus::BadData;
      uint32_t length = kLengthBase[slot] + 2 + extraBits(in, kLengthBits[slot]);
      // Repeats start at 2 bytes and have an extra threshold: slot 0 copies 2 bytes at distance
      // 256, 3 at 257 and 5 at 262144.
      if (distance >= 0x101) {
        ++length;
        if (distance >= 0x2000) {
          ++length;
          if (distance >= 0x40000) ++length;
        }
      }
      copyString(length, distance);
    } else {
      number -= 261;
      uint32_t distance = kShortDistBase[number] + 1 + extraBits(in, kShortDistBits[number]);
      copyString(2, distance);
    }
  }
  // The loop tests for an overrun only before a symbol, so the last one needs this test. It comes
  // before readLastTables, whose own reading may run past the end.
  if (in.overrun()) return UnpackStatus::BadData;
  readLastTables(in, counted);
  return UnpackStatus::Ok;
}

}  // namespace

std::unique_ptr<Decompressor> makeRar20Decompressor(const MemoryLimit& limit) {
  return std::make_unique<Rar20Decoder>(limit);
}

}  // namespace vellumox::engine
