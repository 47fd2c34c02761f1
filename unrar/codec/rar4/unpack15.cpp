// The 1.5 method: a 64 KiB LZ77 window coded without stored tables. A flags
// byte, itself drawn from an adaptive table, says for the next items whether
// each is a literal, a short match or a long match. Literals, flag bytes and
// long-match distance high bytes are ranks in tables reordered as they are
// used (move towards the front, renormalised when a counter wraps), read
// through fixed prefix codes picked by running averages. Long literal runs
// switch into a stored-byte mode that stays until an explicit escape.
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/bit_input.hpp"
#include "codec/rar4/legacy.hpp"
#include "codec/rar4/unpack20_window.hpp"

namespace vellumox::engine {

namespace {

// Fixed prefix codes: for code length start+i, codes below kDec[i] (left
// aligned in 16 bits) map to ranks from kPos[start+i].
constexpr unsigned kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr unsigned kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr unsigned kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr unsigned kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr unsigned kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr unsigned kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr unsigned kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr unsigned kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr unsigned kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr unsigned kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr unsigned kDecHf3[] = {0x0800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr unsigned kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr unsigned kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr unsigned kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

constexpr unsigned kStartL1 = 2, kStartL2 = 3, kStartHf0 = 4, kStartHf1 = 5, kStartHf2 = 5, kStartHf3 = 6,
                   kStartHf4 = 8;

// Short-match length codes, two sets chosen by the average short length.
constexpr unsigned kShortLen1[] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
// Code patterns are left aligned in 8 bits, with their lengths in the table above. The search
// stops before index 15, so the last entry is not used.
constexpr unsigned kShortXor1[] = {0,    0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                   0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
constexpr unsigned kShortLen2[] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
constexpr unsigned kShortXor2[] = {0,    0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                   0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};

class Rar15Decoder final : public Decompressor {
 public:
  explicit Rar15Decoder(const MemoryLimit& limit) : limit_(limit) {}

  UnpackStatus unpack(ByteSource& source, ByteSink& out, const UnpackJob& job) override {
    if (!window_.ensure(job.dictionarySize, limit_)) return UnpackStatus::OutOfMemory;
    // A solid entry with no predecessor still needs fresh tables.
    if (!job.solid || !started_) resetState();
    started_ = true;
    window_.beginEntry(job.unpackedSize, job.unpackedSizeKnown);
    // An empty entry reads no input and leaves the adaptive state as it was for the next solid
    // entry.
    if (job.unpackedSizeKnown && job.unpackedSize == 0) return UnpackStatus::Ok;

    BitInput in(source);
    UnpackStatus status = decode(in, out, job);
    if (status != UnpackStatus::Ok) return status;
    return window_.flush(out) ? UnpackStatus::Ok : UnpackStatus::Stopped;
  }

 private:
  UnpackStatus decode(BitInput& in, ByteSink& out, const UnpackJob& job);
  bool shortLz(BitInput& in);
  void longLz(BitInput& in);
  void huffDecode(BitInput& in);
  void getFlagsBuf(BitInput& in);
  void resetState();
  static void correctTable(uint16_t* charSet, uint8_t* numToPlace);

  unsigned decodeNum(BitInput& in, unsigned num, unsigned start, const unsigned* dec, const unsigned* pos) {
    // Clearing the low four bits keeps num at or below 0xfff0, so the 0xffff at the end of each
    // table stops the loop. With the L1 tables and 0xB000, two steps raise the length from 2 to 4;
    // (0xB000 - 0xa000) >> 12 is 1, plus kPosL1[4] = 3 gives 4.
    num &= 0xfff0;
    unsigned i = 0;
    while (dec[i] <= num) {
      ++start;
      ++i;
    }
    in.skipBits(start);
    return ((num - (i ? dec[i - 1] : 0)) >> (16 - start)) + pos[start];
  }
  void copyString(uint32_t distance, uint32_t length) {
    window_.copy(length, distance);
    produced_ += length;
  }
  void remember(uint32_t distance, uint32_t length) {
    oldDist_[oldDistPtr_++] = distance;
    oldDistPtr_ &= 3;
    lastLength_ = length;
    lastDist_ = distance;
  }

  MemoryLimit limit_;
  legacy::Window window_;
  bool started_ = false;
  uint64_t produced_ = 0;

  // Except in chSetA_, which holds plain distances, an entry has its value in the high byte and a
  // use count in the low byte. The matching nToPl array gives, for each count, the place an entry
  // with that count moves to next.
  uint16_t chSet_[256], chSetA_[256], chSetB_[256], chSetC_[256];
  uint8_t nToPl_[256], nToPlB_[256], nToPlC_[256];
  // Running averages of recent ranks and lengths; they select the prefix code for the next item,
  // so they must be updated exactly as in the encoder.
  unsigned flagBuf_ = 0, avrPlc_ = 0, avrPlcB_ = 0, avrLn1_ = 0, avrLn2_ = 0, avrLn3_ = 0;
  unsigned buf60_ = 0, numHuf_ = 0, stMode_ = 0, lCount_ = 0, nhfb_ = 0, nlzb_ = 0, maxDist3_ = 0;
  int flagsCnt_ = 0;
  // Ring of the last four remembered distances; oldDistPtr_ is the slot to be written next.
  uint32_t oldDist_[4] = {};
  unsigned oldDistPtr_ = 0;
  // Kept apart from the ring because one kind of short match updates this pair without entering
  // the ring.
  uint32_t lastDist_ = 0, lastLength_ = 0;
};

// Renumbers the counts by position: the first 32 entries get 7, the next 32 get 6, and the last 32
// get 0. numToPlace then points each count at the start of its group, so count 5 maps to place 64.
void Rar15Decoder::correctTable(uint16_t* charSet, uint8_t* numToPlace) {
  for (int i = 7; i >= 0; --i)
    for (int j = 0; j < 32; ++j, ++charSet) *charSet = static_cast<uint16_t>((*charSet & ~0xff) | i);
  std::memset(numToPlace, 0, 256);
  for (int i = 6; i >= 0; --i) numToPlace[i] = static_cast<uint8_t>((7 - i) * 32);
}

// Sets only what a solid entry inherits; the flag bits, stored mode and repeat count are cleared
// by decode() for each entry.
void Rar15Decoder::resetState() {
  avrPlcB_ = avrLn1_ = avrLn2_ = avrLn3_ = numHuf_ = buf60_ = 0;
  avrPlc_ = 0x3500;
  maxDist3_ = 0x2001;
  // Equal counters make the one-bit flag mean a literal at first, since a long match needs nlzb_
  // to be strictly greater.
  nhfb_ = nlzb_ = 0x80;
  std::memset(oldDist_, 0, sizeof oldDist_);
  oldDistPtr_ = 0;
  lastDist_ = lastLength_ = 0;
  for (unsigned i = 0; i < 256; ++i) {
    chSet_[i] = chSetB_[i] = static_cast<uint16_t>(i << 8);
    chSetA_[i] = static_cast<uint16_t>(i);
    chSetC_[i] = static_cast<uint16_t>(((~i + 1) & 0xff) << 8);
  }
  std::memset(nToPl_, 0, sizeof nToPl_);
  std::memset(nToPlB_, 0, sizeof nToPlB_);
  std::memset(nToPlC_, 0, sizeof nToPlC_);
  correctTable(chSetB_, nToPlB_);
}

void Rar15Decoder::getFlagsBuf(BitInput& in) {
  // Codes from 0xffc0 up give 23 + 233 = 256, one more than the table holds; the flag buffer is
  // then left as it is.
  unsigned place = decodeNum(in, in.peek16(), kStartHf2, kDecHf2, kPosHf2);
  if (place > 255) return;  // rank 256 does not code a flags byte
  unsigned flags;
  unsigned newPlace;
  for (;;) {
    flags = chSetC_[place];
    flagBuf_ = flags >> 8;
    // The old count selects the target place and moves that group's next place on by one, while
    // flags keeps the raised count.
    newPlace = nToPlC_[flags++ & 0xff]++;
    if ((flags & 0xff) != 0) break;
    // The count wrapped to zero, so the table is renumbered and the entry read again with its new
    // count.
    correctTable(chSetC_, nToPlC_);
  }
  // The two entries swap places, which brings the used one nearer the front.
  chSetC_[place] = chSetC_[newPlace];
  chSetC_[newPlace] = static_cast<uint16_t>(flags);
}

bool Rar15Decoder::shortLz(BitInput& in) {
  numHuf_ = 0;
  unsigned bitField = in.peek16();
  // After two repeat codes in a row a single bit can ask for another repeat. lCount_ stays at 2
  // while those bits are set, so a run of repeats stays cheap.
  if (lCount_ == 2) {
    in.skipBits(1);
    if (bitField >= 0x8000) {
      copyString(lastDist_, lastLength_);
      return true;
    }
    // Drops the bit just consumed, so the code below is matched from the top again.
    bitField <<= 1;
    lCount_ = 0;
  }
  bitField = (bitField >> 8) & 0xff;

  unsigned length = 0;
  if (avrLn1_ < 37) {
    for (;; ++length) {
      if (length >= 15) return false;
      // buf60_ switches the 0xa0 code between 3 and 4 bits. At 3 bits it also matches everything
      // starting with 0xb0, so entry 14 can be reached only at 4 bits.
      unsigned bits = length == 1 ? buf60_ + 3 : kShortLen1[length];
      // Compares just the top bits of the code: 3 bits give the mask 0xe0, so 0xb4 matches 0xa0. A
      // failed search makes the caller report bad data.
      if (((bitField ^ kShortXor1[length]) & (~(0xffu >> bits) & 0xff)) == 0) {
        in.skipBits(bits);
        break;
      }
    }
  } else {
    for (;; ++length) {
      if (length >= 15) return false;
      unsigned bits = length == 3 ? buf60_ + 3 : kShortLen2[length];
      if (((bitField ^ kShortXor2[length]) & (~(0xffu >> bits) & 0xff)) == 0) {
        in.skipBits(bits);
        break;
      }
    }
  }

  if (length >= 9) {
    if (length == 9) {
      ++lCount_;
      copyString(lastDist_, lastLength_);
      return true;
    }
    if (length == 14) {
      lCount_ = 0;
      length = decodeNum(in, in.peek16(), kStartL2, kDecL2, kPosL2) + 5;
      // Fifteen bits with the top bit forced on cover distances from 0x8000 to 0xffff, which
      // longLz cannot express.
      uint32_t distance = (in.peek16() >> 1) | 0x8000;
      in.skipBits(15);
      lastLength_ = length;
      lastDist_ = distance;
      copyString(distance, length);
      return true;
    }
    lCount_ = 0;
    unsigned saveLength = length;
    // Codes 10 to 13 step back 1 to 4 slots from the write position, so 10 is the newest distance
    // and 13 the oldest.
    uint32_t distance = oldDist_[(oldDistPtr_ - (length - 9)) & 3];
    length = decodeNum(in, in.peek16(), kStartL1, kDecL1, kPosL1) + 2;
    // 0x101 comes from the highest L1 value, 255, plus 2. With code 10 it is no match but a switch
    // of the short code layout.
    if (length == 0x101 && saveLength == 10) {
      buf60_ ^= 1;
      return true;
    }
    // Farther matches are implicitly longer: with maxDist3_ at 0x2001, distance 300 adds one byte
    // and distance 9000 adds two.
    if (distance > 256) ++length;
    if (distance >= maxDist3_) ++length;
    remember(distance, length);
    copyString(distance, length);
    return true;
  }

  lCount_ = 0;
  avrLn1_ += length;
  // The average loses a sixteenth of itself each time, so older lengths fade out.
  avrLn1_ -= avrLn1_ >> 4;

  unsigned place = decodeNum(in, in.peek16(), kStartHf2, kDecHf2, kPosHf2) & 0xff;
  uint32_t distance = chSetA_[place];
  if (place != 0) {
    // Move the distance one rank towards the front.
    chSetA_[place] = chSetA_[place - 1];
    chSetA_[place - 1] = static_cast<uint16_t>(distance);
  }
  // Codes 0 to 8 become lengths 2 to 10, and table values become distances from 1 up.
  length += 2;
  ++distance;
  remember(distance, length);
  copyString(distance, length);
  return true;
}

void Rar15Decoder::longLz(BitInput& in) {
  numHuf_ = 0;
  // Each long match strengthens its counter against the literals' one. On overflow it falls back
  // to 0x90 and the other is halved; decode() compares the two to decide which kind gets the
  // shorter flag.
  nlzb_ += 16;
  if (nlzb_ > 0xff) {
    nlzb_ = 0x90;
    nhfb_ >>= 1;
  }
  // The averages from before this match are saved, because the choice of maxDist3_ at the end
  // depends on them.
  unsigned oldAvr2 = avrLn2_;

  unsigned length;
  unsigned bitField = in.peek16();
  if (avrLn2_ >= 122) {
    length = decodeNum(in, bitField, kStartL2, kDecL2, kPosL2);
  } else if (avrLn2_ >= 64) {
    // Below an average of 64 the length is the number of leading zero bits, so 0x1800 gives 3 and
    // takes 4 bits. Eight zeros mean that the next 8 bits hold the length itself, which also
    // guarantees that the loop finds a set bit.
    length = decodeNum(in, bitField, kStartL1, kDecL1, kPosL1);
  } else if (bitField < 0x100) {
    length = bitField;
    in.skipBits(16);
  } else {
    for (length = 0; ((bitField << length) & 0x8000) == 0; ++length) {}
    in.skipBits(length + 1);
  }
  avrLn2_ += length;
  avrLn2_ -= avrLn2_ >> 5;

  bitField = in.peek16();
  unsigned place;
  if (avrPlcB_ > 0x28ff)
    place = decodeNum(in, bitField, kStartHf2, kDecHf2, kPosHf2);
  else if (avrPlcB_ > 0x6ff)
    place = decodeNum(in, bitField, kStartHf1, kDecHf1, kPosHf1);
  else
    place = decodeNum(in, bitField, kStartHf0, kDecHf0, kPosHf0);
  // The average takes the rank unmasked, while the table accesses mask it because the Hf2 code can
  // yield 256.
  avrPlcB_ += place;
  avrPlcB_ -= avrPlcB_ >> 8;

  unsigned distance;
  unsigned newPlace;
  for (;;) {
    distance = chSetB_[place & 0xff];
    newPlace = nToPlB_[distance++ & 0xff]++;
    if (distance & 0xff) break;
    correctTable(chSetB_, nToPlB_);
  }
  chSetB_[place & 0xff] = chSetB_[newPlace];
  chSetB_[newPlace] = static_cast<uint16_t>(distance);

  // The table supplies the high byte and the input the low one, and the shift drops the lowest
  // bit, so only 7 bits are consumed. High byte 0x12 with next bits 0x35 gives 0x1235 >> 1 =
  // 0x91a.
  distance = ((distance & 0xff00) | (in.peek16() >> 8)) >> 1;
  in.skipBits(7);

  unsigned oldAvr3 = avrLn3_;
  if (length != 1 && length != 4) {
    if (length == 0 && distance <= maxDist3_) {
      ++avrLn3_;
      avrLn3_ -= avrLn3_ >> 8;
    } else if (avrLn3_ > 0) {
      --avrLn3_;
    }
  }
  // The base length is 3, and a near match gains 8: code 0 at distance 200 copies 11 bytes. The
  // tests must use the old maxDist3_, which is replaced just below.
  length += 3;
  if (distance >= maxDist3_) ++length;
  if (distance <= 256) length += 8;
  maxDist3_ = (oldAvr3 > 0xb0 || (avrPlc_ >= 0x2a00 && oldAvr2 < 0x40)) ? 0x7f00 : 0x2001;
  remember(distance, length);
  copyString(distance, length);
}

void Rar15Decoder::huffDecode(BitInput& in) {
  unsigned bitField = in.peek16();
  int place;
  if (avrPlc_ > 0x75ff)
    place = static_cast<int>(decodeNum(in, bitField, kStartHf4, kDecHf4, kPosHf4));
  else if (avrPlc_ > 0x5dff)
    place = static_cast<int>(decodeNum(in, bitField, kStartHf3, kDecHf3, kPosHf3));
  else if (avrPlc_ > 0x35ff)
    place = static_cast<int>(decodeNum(in, bitField, kStartHf2, kDecHf2, kPosHf2));
  else if (avrPlc_ > 0x0dff)
    place = static_cast<int>(decodeNum(in, bitField, kStartHf1, kDecHf1, kPosHf1));
  else
    place = static_cast<int>(decodeNum(in, bitField, kStartHf0, kDecHf0, kPosHf0));
  place &= 0xff;

  if (stMode_) {
    // Rank 256 was masked to 0 above; a large bit field tells it from the short code of rank 0.
    // Stored mode then shifts all ranks down by one, so 256 means place 255 and 0 is the escape.
    if (place == 0 && bitField > 0xfff) place = 0x100;
    if (--place == -1) {
      // Rank 0 in stored mode escapes: leave the mode or copy a short match.
      bitField = in.peek16();
      in.skipBits(1);
      if (bitField & 0x8000) {
        numHuf_ = stMode_ = 0;
        return;
      }
      unsigned length = (bitField & 0x4000) ? 4 : 3;
      in.skipBits(1);
      unsigned distance = decodeNum(in, in.peek16(), kStartHf2, kDecHf2, kPosHf2);
      // The rank supplies the upper bits and five raw bits the lower ones. This match is not
      // remembered for later repeats.
      distance = (distance << 5) | (in.peek16() >> 11);
      in.skipBits(5);
      copyString(distance, length);
      return;
    }
  } else if (numHuf_++ >= 16 && flagsCnt_ == 0) {
    stMode_ = 1;
  }

  avrPlc_ += static_cast<unsigned>(place);
  avrPlc_ -= avrPlc_ >> 8;
  nhfb_ += 16;
  if (nhfb_ > 0xff) {
    nhfb_ = 0x90;
    nlzb_ >>= 1;
  }

  // The byte must be read before the reordering below, which puts another entry at this place.
  window_.put(static_cast<uint8_t>(chSet_[place] >> 8));
  ++produced_;

  unsigned curByte;
  unsigned newPlace;
  for (;;) {
    curByte = chSet_[place];
    newPlace = nToPl_[curByte++ & 0xff]++;
    // Literal counts are renumbered once they pass 0xa1, well before the low byte could wrap.
    if ((curByte & 0xff) <= 0xa1) break;
    correctTable(chSet_, nToPl_);
  }
  chSet_[place] = chSet_[newPlace];
  chSet_[newPlace] = static_cast<uint16_t>(curByte);
}

UnpackStatus Rar15Decoder::decode(BitInput& in, ByteSink& out, const UnpackJob& job) {
  const uint64_t target = job.unpackedSizeKnown ? job.unpackedSize : UINT64_MAX;
  produced_ = 0;
  flagsCnt_ = 0;
  flagBuf_ = 0;
  stMode_ = 0;
  lCount_ = 0;

  in.refillIfNeeded();
  getFlagsBuf(in);
  // Eight here but 7 after the refills below, because there the count has already been lowered for
  // the current bit.
  flagsCnt_ = 8;
  while (produced_ < target) {
    in.refillIfNeeded();
    if (in.overrun()) return UnpackStatus::BadData;
    // Without a known size, the end of the input ends the entry.
    if (!job.unpackedSizeKnown && in.exhausted()) break;
    if (window_.pending() >= window_.flushMark() && !window_.flush(out)) return UnpackStatus::Stopped;

    if (stMode_) {
      huffDecode(in);
      continue;
    }
    if (--flagsCnt_ < 0) {
      getFlagsBuf(in);
      flagsCnt_ = 7;
    }
    // Flag 1 selects whichever of literal and long match has the higher counter, 01 the other one,
    // and 00 a short match.
    if (flagBuf_ & 0x80) {
      flagBuf_ <<= 1;
      if (nlzb_ > nhfb_)
        longLz(in);
      else
        huffDecode(in);
    } else {
      flagBuf_ <<= 1;
      // A two-bit flag may straddle two flags bytes, so the buffer is checked again before its
      // second bit.
      if (--flagsCnt_ < 0) {
        getFlagsBuf(in);
        flagsCnt_ = 7;
      }
      if (flagBuf_ & 0x80) {
        flagBuf_ <<= 1;
        if (nlzb_ > nhfb_)
          huffDecode(in);
        else
          longLz(in);
      } else {
        flagBuf_ <<= 1;
        if (!shortLz(in)) return UnpackStatus::BadData;
      }
    }
  }
  // The last item may have read past the end after the check at the top of the loop.
  return in.overrun() ? UnpackStatus::BadData : UnpackStatus::Ok;
}

}  // namespace

std::unique_ptr<Decompressor> makeRar15Decompressor(const MemoryLimit& limit) {
  return std::make_unique<Rar15Decoder>(limit);
}

}  // namespace vellumox::engine
