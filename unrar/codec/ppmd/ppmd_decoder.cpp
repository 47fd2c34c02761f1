// PPMd variant H: contexts of up to 64 preceding bytes, each with the symbols
// seen after it; binary contexts (one symbol) coded through an adaptive
// probability table, larger ones through frequencies, escapes to shorter
// contexts estimated by secondary escape estimation (SEE).
//
// Layout in the arena (offsets, little endian):
//   state   (6 bytes):  symbol, freq, successor (u32)
//   context (12 bytes): numStats (u16), summFreq (u16) | stats (u32), suffix (u32)
//   A context with one symbol keeps that state in place at offset 2.
#include "codec/ppmd/ppmd_decoder.hpp"

#include <cstring>

#include "codec/ppmd/range_decoder.hpp"
#include "codec/ppmd/sub_allocator.hpp"

namespace vellumox::engine {

namespace {

// Sizes the ps array in createSuccessors and caps the order that restart accepts, so the two
// limits move together.
constexpr int kMaxOrder = 64;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = 14;
constexpr uint32_t kInterval = 1u << kPeriodBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
constexpr unsigned kMaxFreq = 124;
constexpr uint32_t kStateSize = 6;

// Starting points for binSumm: restartModel subtracts value / (i + 2) from 16384. For the first
// entry and i = 0 that is 16384 - 15581 / 2 = 8594, and a higher frequency row starts closer to
// certainty.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by a binary probability shifted right by 10, so a 14-bit value lands in 0..15. The
// likelier the lone symbol was, the smaller the escape weight.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Secondary escape estimation: an adaptive mean of escape frequencies.
struct See2 {
  // The mean scaled by 2^shift, so small changes are not lost to rounding.
  uint16_t summ = 0;
  uint8_t shift = 0;
  uint8_t count = 0;

  void init(unsigned value) {
    shift = kPeriodBits - 4;
    summ = static_cast<uint16_t>(value << shift);
    count = 4;
  }
  // Takes one mean out of the sum; decodeSymbol2 adds the real scale back only after an escape, so
  // successes let the estimate sink. With summ 80 and shift 3 it returns 10 and leaves 70. The
  // result is at least 1, which keeps an escape codable.
  unsigned mean() {
    unsigned r = summ >> shift;
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  // Slows adaptation down with use: after 4 hits the sum doubles as shift goes from 3 to 4,
  // leaving the mean unchanged, and the next step waits 3 << 3 = 24 hits. It stops once shift
  // reaches kPeriodBits.
  void update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

struct StateValue {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

}  // namespace

// All model state. Contexts and states are plain arena offsets with 0 as null, so a reset of the
// arena invalidates them together. Errors are recorded in the arena's fault flag and checked by
// decodeChar, not passed back through each call.
struct PpmdDecoder::Model {
  ppmd::SubAllocator mem;
  ppmd::RangeDecoder rc;
  bool started = false;

  See2 see2[25][16];
  See2 dummySee2;
  // Escapes move minContext down the suffix links while maxContext stays at the longest context;
  // updateModel later fills the contexts between them. A foundState of 0 means that the last step
  // decoded an escape.
  uint32_t minContext = 0, maxContext = 0, foundState = 0;
  // orderFall is how far the current context lies below the maximum order: each suffix step raises
  // it, and 0 means full order.
  int numMasked = 0, initEsc = 0, orderFall = 0, maxOrder = 0, runLength = 0, initRL = 0;
  // A symbol is masked when its entry equals escCount, so raising escCount unmasks all symbols
  // without touching the table.
  uint8_t charMask[256] = {};
  uint8_t ns2Indx[256] = {};
  uint8_t ns2bsIndx[256] = {};
  uint8_t hb2Flag[256] = {};
  uint8_t escCount = 0, prevSuccess = 0, hiBitsFlag = 0;
  // Chance, out of 16384, that the single symbol of a binary context comes next; the row is its
  // frequency minus one.
  uint16_t binSumm[128][64] = {};
  uint32_t lowCount = 0, highCount = 0, scale = 0;

  // --- field access -------------------------------------------------------
  uint8_t sym(uint32_t s) const { return mem.get8(s); }
  uint8_t freq(uint32_t s) const { return mem.get8(s + 1); }
  void setFreq(uint32_t s, unsigned f) { mem.set8(s + 1, static_cast<uint8_t>(f)); }
  uint32_t succ(uint32_t s) const { return mem.get32(s + 2); }
  void setSucc(uint32_t s, uint32_t v) { mem.set32(s + 2, v); }
  StateValue loadState(uint32_t s) const { return {sym(s), freq(s), succ(s)}; }
  void storeState(uint32_t s, const StateValue& v) {
    mem.set8(s, v.symbol);
    mem.set8(s + 1, v.freq);
    mem.set32(s + 2, v.successor);
  }
  void swapStates(uint32_t a, uint32_t b) {
    StateValue t = loadState(a);
    storeState(a, loadState(b));
    storeState(b, t);
  }

  unsigned numStats(uint32_t c) const { return mem.get16(c); }
  void setNumStats(uint32_t c, unsigned n) { mem.set16(c, static_cast<uint16_t>(n)); }
  unsigned summFreq(uint32_t c) const { return mem.get16(c + 2); }
  void setSummFreq(uint32_t c, unsigned v) { mem.set16(c + 2, static_cast<uint16_t>(v)); }
  uint32_t stats(uint32_t c) const { return mem.get32(c + 4); }
  void setStats(uint32_t c, uint32_t v) { mem.set32(c + 4, v); }
  uint32_t suffix(uint32_t c) const { return mem.get32(c + 8); }
  void setSuffix(uint32_t c, uint32_t v) { mem.set32(c + 8, v); }
  // The in-place state overlays summFreq and stats, so it must be copied out before either of
  // those is written.
  static uint32_t oneState(uint32_t c) { return c + 2; }

  // A context pointer is sane when it lies in the units area.
  bool contextOk(uint32_t c) const {
    // The text grows from the bottom of the heap, below the units. A successor at or below pText
    // is therefore a text position and not yet a context.
    return c > mem.pText && uint64_t{c} + ppmd::SubAllocator::kUnitSize <= mem.heapEnd();
  }
  bool statsOk(uint32_t c) const {
    unsigned n = numStats(c);
    uint32_t s = stats(c);
    return n >= 2 && n <= 256 && s > mem.pText && uint64_t{s} + n * kStateSize <= mem.heapEnd();
  }
  // The state of `symbol` in a context with several; 0 when missing.
  uint32_t findSymbol(uint32_t c, uint8_t symbol) const {
    // Symbols of a longer context are expected in its suffix contexts too, so a miss means a
    // damaged model and is a fault, not an ordinary result.
    if (!statsOk(c)) return fault();
    uint32_t p = stats(c);
    const uint8_t* s = mem.at(p);  // statsOk: the whole array lies in the heap
    for (unsigned i = numStats(c); i != 0; --i, p += kStateSize, s += kStateSize)
      if (*s == symbol) return p;
    return fault();
  }
  uint32_t fault() const {
    mem.markFaulted();
    return 0;
  }

  void clearMask() {
    // Must differ from the zeroed table, or each symbol would count as masked.
    escCount = 1;
    std::memset(charMask, 0, sizeof charMask);
  }

  // --- model life ---------------------------------------------------------
  void restartModel() {
    std::memset(charMask, 0, sizeof charMask);
    mem.reset();
    // Negative start for runLength: order 5 gives -6, orders of 12 and up give -13.
    // decodeBinSymbol uses the sign of runLength to pick its table half.
    initRL = -(maxOrder < 12 ? maxOrder : 12) - 1;
    minContext = maxContext = mem.allocContext();
    setSuffix(minContext, 0);
    orderFall = maxOrder;
    setNumStats(minContext, 256);
    // 256 symbols of frequency 1 leave exactly 1 for the escape.
    setSummFreq(minContext, 257);
    // Two 6-byte states fit one 12-byte unit, so 256 states take 128 units, the largest single
    // allocation.
    foundState = mem.allocUnits(256 / 2);
    setStats(minContext, foundState);
    for (unsigned i = 0; i < 256; ++i) storeState(foundState + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});
    runLength = initRL;
    prevSuccess = 0;
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 64; m += 8) binSumm[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 16; ++k) see2[i][k].init(5 * i + 10);
  }

  void startModel(int order) {
    escCount = 1;
    maxOrder = order;
    restartModel();
    // Groups the suffix context's symbol count: 1, 2, 3 to 11, and 12 or more become 0, 2, 4 and
    // 6, leaving bit 0 free for prevSuccess.
    ns2bsIndx[0] = 2 * 0;
    ns2bsIndx[1] = 2 * 1;
    std::memset(ns2bsIndx + 2, 2 * 2, 9);
    std::memset(ns2bsIndx + 11, 2 * 3, 256 - 11);
    int i = 0;
    for (; i < 3; ++i) ns2Indx[i] = static_cast<uint8_t>(i);
    // Runs of growing length: 3 maps to 3, 4 and 5 to 4, 6 to 8 to 5, and so on. The last run ends
    // at index 255 with value 24, which fits the 25 rows of see2.
    for (int m = i, k = 1, step = 1; i < 256; ++i) {
      ns2Indx[i] = static_cast<uint8_t>(m);
      if (--k == 0) {
        k = ++step;
        ++m;
      }
    }
    std::memset(hb2Flag, 0, 0x40);
    std::memset(hb2Flag + 0x40, 0x08, 0x100 - 0x40);
    // At this shift update() does nothing, so the entry shared by full 256-symbol contexts never
    // adapts.
    dummySee2.shift = kPeriodBits;
    started = !mem.faulted();
  }

  // Halves the frequencies of a context whose counts grew too large, keeping
  // them sorted and dropping symbols that fall to zero.
  void rescale(uint32_t c) {
    unsigned oldNS = numStats(c);
    if (!statsOk(c)) return void(fault());
    uint32_t st = stats(c);
    // foundState must sit on a state boundary inside this array; otherwise the loop below would
    // step past st without meeting it.
    if (foundState < st || (foundState - st) % kStateSize != 0 || foundState - st >= oldNS * kStateSize)
      return void(fault());
    // Moves the found state to the front and shifts the others back one place, so their relative
    // order is kept.
    for (uint32_t p = foundState; p != st; p -= kStateSize) swapStates(p, p - kStateSize);
    setFreq(st, freq(st) + 4);
    setSummFreq(c, summFreq(c) + 4);
    // Becomes the escape share: the sum minus each symbol's old frequency, subtracted as the loop
    // goes.
    int escFreq = static_cast<int>(summFreq(c)) - freq(st);
    // Rounds up below full order, so a frequency of 1 stays 1. Only with orderFall 0 can it drop
    // to 0 and the symbol be removed.
    int adder = orderFall != 0;
    unsigned f = (freq(st) + adder) >> 1;
    setFreq(st, f);
    unsigned sum = f;
    uint32_t p = st;
    for (unsigned i = oldNS - 1; i != 0; --i) {
      p += kStateSize;
      escFreq -= freq(p);
      f = (freq(p) + adder) >> 1;
      setFreq(p, f);
      sum += f;
      // Insertion step: halving can upset the descending order, and the zero scan below needs
      // zeros gathered at the tail.
      if (f > freq(p - kStateSize)) {
        StateValue tmp = loadState(p);
        uint32_t p1 = p;
        do {
          storeState(p1, loadState(p1 - kStateSize));
          p1 -= kStateSize;
        } while (p1 != st && tmp.freq > freq(p1 - kStateSize));
        storeState(p1, tmp);
      }
    }
    setSummFreq(c, sum);
    if (freq(p) == 0) {
      unsigned zeros = 0;
      do {
        ++zeros;
        p -= kStateSize;
      } while (p > st && freq(p) == 0);
      // Each dropped symbol adds one to the escape share, since it can now be reached only through
      // an escape.
      escFreq += static_cast<int>(zeros);
      unsigned ns = oldNS - zeros;
      setNumStats(c, ns);
      if (ns == 1) {
        // Copied before the array is freed, because the free list link overwrites the block's
        // first bytes. The context turns binary, and its frequency is halved along with the escape
        // share until that share is at most 1.
        StateValue tmp = loadState(st);
        do {
          tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
          escFreq >>= 1;
        } while (escFreq > 1);
        mem.freeUnits(st, (oldNS + 1) >> 1);
        foundState = oneState(c);
        storeState(foundState, tmp);
        return;
      }
    }
    // Keeps half of the escape share, rounded up: 7 becomes 4.
    escFreq -= escFreq >> 1;
    setSummFreq(c, summFreq(c) + escFreq);
    unsigned n0 = (oldNS + 1) >> 1, n1 = (numStats(c) + 1) >> 1;
    if (n0 != n1) setStats(c, mem.shrinkUnits(st, n0, n1));
    // The found symbol was moved to the front, and shrinking may have moved the array, so the old
    // offset cannot be kept.
    foundState = stats(c);
  }

  // Builds the chain of order+1 contexts for the symbol just decoded.
  uint32_t createSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = minContext;
    // Text position after the symbol, not a context. States along the suffix chain that still hold
    // this same value are the ones awaiting a context.
    uint32_t upBranch = succ(foundState);
    uint8_t fsSymbol = sym(foundState);
    uint32_t ps[kMaxOrder];
    int n = 0;
    uint32_t p = 0;
    bool haveP = false;
    if (!skip) {
      // With skip set, the caller links foundState to the result itself.
      ps[n++] = foundState;
      if (suffix(pc) == 0) goto built;
    }
    // p1 is the state updateModel already found in the suffix context, which saves a second
    // search.
    if (p1 != 0) {
      p = p1;
      pc = suffix(pc);
      haveP = true;
    }
    for (;;) {
      if (!haveP) {
        pc = suffix(pc);
        if (!contextOk(pc)) return fault();
        if (numStats(pc) != 1) {
          p = findSymbol(pc, fsSymbol);
          if (p == 0) return 0;
        } else {
          p = oneState(pc);
        }
      }
      haveP = false;
      // A different successor is a context that already exists for a shorter order; the new chain
      // hangs from it.
      if (succ(p) != upBranch) {
        pc = succ(p);
        break;
      }
      if (n >= kMaxOrder) return fault();
      ps[n++] = p;
      if (suffix(pc) == 0) break;
    }
  built:
    if (n == 0) return pc;
    if (!contextOk(pc)) return fault();
    // Each new context starts with the byte that followed in the text, and its successor is the
    // position after that byte.
    StateValue up{mem.get8(upBranch), 0, upBranch + 1};
    if (numStats(pc) != 1) {
      uint32_t q = findSymbol(pc, up.symbol);
      if (q == 0) return 0;
      // Estimates the first frequency from the parent: cf is the symbol's count less one, s0 the
      // weight of the rest. cf 3 and s0 10 give 1 + (15 > 10) = 2; cf 20 and s0 10 give 1 + 69 /
      // 20 = 4.
      unsigned cf = freq(q) - 1u;
      unsigned s0 = summFreq(pc) - numStats(pc) - cf;
      if (s0 == 0 || s0 > 0xFFFF) return fault();
      up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
      up.freq = freq(oneState(pc));
    }
    // Runs from the shortest context to the longest, because each child becomes the suffix of the
    // next. All children share the same starting state.
    do {
      uint32_t child = mem.allocContext();
      if (child == 0) return 0;
      setNumStats(child, 1);
      storeState(oneState(child), up);
      setSuffix(child, pc);
      setSucc(ps[--n], child);
      pc = child;
    } while (n != 0);
    return pc;
  }

  // Adds the decoded symbol to every context from the longest down to the
  // one it was found in; restarts the model when memory runs out.
  void updateModel() {
    // A copy, since the state itself may be moved by the steps below. Its frequency already
    // includes the increment from decoding.
    StateValue fs = loadState(foundState);
    uint32_t p = 0;
    uint32_t pc = suffix(minContext);
    // While the symbol is still rare here, its count in the next shorter context is raised too. p
    // then goes on to createSuccessors.
    if (fs.freq < kMaxFreq / 4 && pc != 0) {
      if (!contextOk(pc)) return void(fault());
      if (numStats(pc) != 1) {
        if (!statsOk(pc)) return void(fault());
        p = stats(pc);
        if (sym(p) != fs.symbol) {
          p = findSymbol(pc, fs.symbol);
          if (p == 0) return;
          // Swaps at most one place up. p is not the first state here, as that case was excluded
          // above, so the neighbour exists.
          if (freq(p) >= freq(p - kStateSize)) {
            swapStates(p, p - kStateSize);
            p -= kStateSize;
          }
        }
        if (freq(p) < kMaxFreq - 9) {
          setFreq(p, freq(p) + 2);
          setSummFreq(pc, summFreq(pc) + 2);
        }
      } else {
        p = oneState(pc);
        setFreq(p, freq(p) + (freq(p) < 32));
      }
    }
    // No escape occurred, so no context lacks the symbol; only the missing successor contexts have
    // to be built.
    if (orderFall == 0) {
      minContext = maxContext = createSuccessors(true, p);
      setSucc(foundState, minContext);
      if (minContext == 0) return restartAfterFull();
      return;
    }
    // Records the symbol in the text; new states point just past it until a real context replaces
    // that position.
    mem.set8(mem.pText++, fs.symbol);
    uint32_t successor = mem.pText;
    if (mem.pText >= mem.fakeUnitsStart) return restartAfterFull();
    if (fs.successor != 0) {
      // Still a text position, so the contexts for it are built now.
      if (fs.successor <= mem.pText) {
        fs.successor = createSuccessors(false, p);
        if (fs.successor == 0) return restartAfterFull();
      }
      // Back at full order, the new states can point straight at the finished context. The text
      // byte written above is then not needed by them and is taken back.
      if (--orderFall == 0) {
        successor = fs.successor;
        mem.pText -= (maxContext != minContext);
      }
    } else {
      // The state had no successor yet: it gets the text position, and decoding continues in
      // minContext.
      setSucc(foundState, successor);
      fs.successor = minContext;
    }
    unsigned ns = numStats(minContext);
    // Weight of the other symbols in the context where the symbol was found. If that context is
    // binary, summFreq overlays its state and this value means nothing, but then no escape
    // occurred and the loop below does not run.
    unsigned s0 = summFreq(minContext) - ns - (fs.freq - 1u);
    int guard = 0;
    for (pc = maxContext; pc != minContext; pc = suffix(pc)) {
      if (!contextOk(pc) || ++guard > kMaxOrder + 2) return void(fault());
      unsigned ns1 = numStats(pc);
      if (ns1 != 1) {
        if (ns1 > 255) return void(fault());
        // An even count fills its units completely, so one more state needs another unit.
        if ((ns1 & 1) == 0) {
          uint32_t grown = mem.expandUnits(stats(pc), ns1 >> 1);
          if (grown == 0) return restartAfterFull();
          setStats(pc, grown);
        }
        unsigned sf = summFreq(pc);
        setSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
      } else {
        // A binary context becomes an ordinary one: the state moves to its own unit before
        // setStats overwrites it in place.
        uint32_t q = mem.allocUnits(1);
        if (q == 0) return restartAfterFull();
        storeState(q, loadState(oneState(pc)));
        setStats(pc, q);
        unsigned f = freq(q);
        f = f < kMaxFreq / 4 - 1 ? f + f : kMaxFreq - 4;
        setFreq(q, f);
        setSummFreq(pc, f + initEsc + (ns > 3));
      }
      // Chooses the new symbol's frequency, 1 to 7, from its weight in minContext. With summFreq
      // 20 and s0 10, sf is 30: fs.freq 2 gives cf 104, below 180, hence 2; fs.freq 4 gives 208,
      // hence 4.
      unsigned cf = 2 * fs.freq * (summFreq(pc) + 6);
      unsigned sf = s0 + summFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        setSummFreq(pc, summFreq(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        setSummFreq(pc, summFreq(pc) + cf);
      }
      uint32_t q = stats(pc) + ns1 * kStateSize;
      storeState(q, {fs.symbol, static_cast<uint8_t>(cf), successor});
      setNumStats(pc, ns1 + 1);
      if (mem.faulted()) return;
    }
    maxContext = minContext = fs.successor;
  }

  // A zero from the allocator or createSuccessors may mean a full arena or a fault. Only a full
  // arena restarts the model; escCount 0 then makes decodeChar clear the mask.
  void restartAfterFull() {
    if (mem.faulted()) return;
    restartModel();
    escCount = 0;
  }

  // --- decoding -----------------------------------------------------------
  void decodeBinSymbol() {
    uint32_t rs = oneState(minContext);
    // foundState still belongs to the previous symbol, so this must be read before it is replaced.
    hiBitsFlag = hb2Flag[sym(foundState)];
    unsigned f = freq(rs);
    uint32_t sfx = suffix(minContext);
    if (f == 0 || f > 128 || !contextOk(sfx)) return void(fault());
    unsigned sns = numStats(sfx);
    if (sns == 0 || sns > 256) return void(fault());
    // Each term fills its own bits: prevSuccess 1, the suffix group up to 6, then 8, 16, and 32
    // while runLength is negative. The largest index is 63, within the 64 columns.
    uint16_t& bs = binSumm[f - 1][prevSuccess + ns2bsIndx[sns - 1] + hiBitsFlag + 2 * hb2Flag[sym(rs)] +
                                  ((runLength >> 26) & 0x20)];
    uint32_t count;
    if (!rc.currentShiftCount(kTotBits, count)) return void(fault());
    if (count < bs) {
      foundState = rs;
      setFreq(rs, f + (f < 128));
      lowCount = 0;
      // The interval must use the probability before it adapts, as the encoder did. 8594 then
      // rises to 8594 + 128 - 67 = 8655 on a hit.
      highCount = bs;
      bs = static_cast<uint16_t>(bs + kInterval - ((bs + 32) >> 7));
      prevSuccess = 1;
      ++runLength;
    } else {
      lowCount = bs;
      bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
      highCount = kBinScale;
      // Uses the lowered probability: 8594 falls to 8527, index 8, giving 4. updateModel puts this
      // into summFreq if the context gains a second symbol.
      initEsc = kExpEscape[bs >> 10];
      numMasked = 1;
      charMask[sym(rs)] = escCount;
      prevSuccess = 0;
      foundState = 0;
    }
  }

  // p must not be the first state, because its predecessor is read. Only a state that overtakes
  // its predecessor can exceed kMaxFreq, so rescale is checked only there.
  void update1(uint32_t c, uint32_t p) {
    foundState = p;
    setFreq(p, freq(p) + 4);
    setSummFreq(c, summFreq(c) + 4);
    if (freq(p) > freq(p - kStateSize)) {
      swapStates(p, p - kStateSize);
      foundState = p -= kStateSize;
      if (freq(p) > kMaxFreq) rescale(c);
    }
  }

  // Walks the cumulative frequencies until they pass count. With frequencies 5, 3, 1 and a sum of
  // 11, counts 0 to 4 select the first symbol, 5 to 7 the second, 8 the third, and 9 or 10 the
  // escape.
  bool decodeSymbol1() {
    uint32_t c = minContext;
    scale = summFreq(c);
    uint32_t p = stats(c);
    uint32_t count;
    if (!rc.currentCount(scale, count) || count >= scale) return false;
    unsigned hiCnt = freq(p);
    if (count < hiCnt) {
      highCount = hiCnt;
      // Notes whether the leading symbol held more than half of the scale; binary contexts use
      // this as part of their table index.
      prevSuccess = 2 * hiCnt > scale;
      runLength += prevSuccess;
      foundState = p;
      hiCnt += 4;
      setFreq(p, hiCnt);
      setSummFreq(c, summFreq(c) + 4);
      if (hiCnt > kMaxFreq) rescale(c);
      lowCount = 0;
      return true;
    }
    if (foundState == 0) return false;
    prevSuccess = 0;
    unsigned ns = numStats(c);
    const uint8_t* s = mem.at(p);  // decodeChar checked the stats array
    for (unsigned i = ns - 1;;) {
      p += kStateSize;
      s += kStateSize;
      hiCnt += s[1];
      if (hiCnt > count) break;
      if (--i == 0) {
        // Escape: every symbol of this context is masked for the next try.
        hiBitsFlag = hb2Flag[sym(foundState)];
        lowCount = hiCnt;
        for (unsigned k = 0; k < ns; ++k, s -= kStateSize) charMask[*s] = escCount;
        numMasked = static_cast<int>(ns);
        foundState = 0;
        highCount = scale;
        return true;
      }
    }
    highCount = hiCnt;
    // Taken before update1, which raises the frequency and may swap the state away.
    lowCount = hiCnt - freq(p);
    update1(c, p);
    return true;
  }

  // Sets scale to the escape weight and returns the estimator to adapt afterwards. The column
  // terms 1, 2, 4 and 8 add up to at most 15. A context with all 256 symbols gets the fixed weight
  // 1.
  See2* makeEscFreq2(uint32_t c, int diff) {
    unsigned ns = numStats(c);
    if (ns != 256) {
      uint32_t sfx = suffix(c);
      if (!contextOk(sfx)) {
        fault();
        return nullptr;
      }
      int sfxNs = static_cast<int>(numStats(sfx));
      See2* s = &see2[ns2Indx[diff - 1]][(diff < sfxNs - static_cast<int>(ns)) + 2 * (summFreq(c) < 11 * ns) +
                                         4 * (numMasked > diff) + hiBitsFlag];
      scale = s->mean();
      return s;
    }
    scale = 1;
    return &dummySee2;
  }

  // Decodes after an escape, among the symbols that longer contexts did not already rule out.
  // Exactly diff states must be unmasked; any other number means a damaged model and returns
  // false.
  bool decodeSymbol2() {
    uint32_t c = minContext;
    unsigned ns = numStats(c);
    int diff = static_cast<int>(ns) - numMasked;
    if (diff <= 0 || !statsOk(c)) return false;
    See2* psee = makeEscFreq2(c, diff);
    if (psee == nullptr) return false;
    uint32_t ps[256];
    int n = 0;
    const uint32_t first = stats(c);
    const uint8_t* base = mem.at(first);  // statsOk: the whole array lies in the heap
    unsigned k = 0;
    unsigned hiCnt = 0;
    for (int i = diff; i != 0; --i) {
      while (charMask[base[k * kStateSize]] == escCount) {
        if (++k >= ns) return false;
      }
      hiCnt += base[k * kStateSize + 1];
      ps[n++] = first + k * kStateSize;
      if (++k >= ns && i > 1) return false;
    }
    uint32_t p;
    // scale held the escape weight from makeEscFreq2, so the escape takes the range above the
    // summed symbols.
    scale += hiCnt;
    uint32_t count;
    if (!rc.currentCount(scale, count) || count >= scale) return false;
    if (count < hiCnt) {
      int j = 0;
      p = ps[0];
      hiCnt = freq(p);
      while (hiCnt <= count) {
        if (++j >= n) return false;
        p = ps[j];
        hiCnt += freq(p);
      }
      highCount = hiCnt;
      lowCount = hiCnt - freq(p);
      psee->update();
      // update2
      foundState = p;
      setFreq(p, freq(p) + 4);
      setSummFreq(c, summFreq(c) + 4);
      if (freq(p) > kMaxFreq) rescale(c);
      // Unmasks all symbols at once. The 8-bit counter wraps to 0 after 255, which decodeChar
      // takes as the signal to clear the table.
      ++escCount;
      runLength = initRL;
    } else {
      lowCount = hiCnt;
      highCount = scale;
      for (int j = 0; j < n; ++j) charMask[sym(ps[j])] = escCount;
      // Pays back more than mean() took out when symbols had weight, so repeated escapes raise the
      // estimate.
      psee->summ = static_cast<uint16_t>(psee->summ + scale);
      numMasked = static_cast<int>(ns);
    }
    return true;
  }

  // Decodes one symbol, following escapes to shorter contexts until foundState is set. The
  // interval left in lowCount and highCount must be consumed by rc.decode before the next count is
  // read.
  int decodeChar() {
    if (!contextOk(minContext)) return -1;
    unsigned ns = numStats(minContext);
    if (ns != 1) {
      if (!statsOk(minContext)) return -1;
      if (!decodeSymbol1()) return -1;
    } else {
      decodeBinSymbol();
    }
    if (mem.faulted()) return -1;
    rc.decode(lowCount, highCount);
    int guard = 0;
    while (foundState == 0) {
      if (!rc.normalize()) return -1;
      // Skips suffix contexts with as many symbols as are masked, since they can offer nothing
      // new.
      do {
        ++orderFall;
        minContext = suffix(minContext);
        if (!contextOk(minContext) || ++guard > 2 * kMaxOrder + 2) return -1;
      } while (static_cast<int>(numStats(minContext)) == numMasked);
      if (!decodeSymbol2()) return -1;
      if (mem.faulted()) return -1;
      rc.decode(lowCount, highCount);
    }
    uint8_t symbol = sym(foundState);
    // Read before updateModel, which may rewrite the state or reset the arena.
    uint32_t s = succ(foundState);
    // At full order with a real context as successor nothing has to be learned, so decoding just
    // moves there.
    if (orderFall == 0 && s > mem.pText) {
      minContext = maxContext = s;
    } else {
      updateModel();
      if (escCount == 0) clearMask();
    }
    if (!rc.normalize() || mem.faulted()) return -1;
    return symbol;
  }
};

PpmdDecoder::PpmdDecoder() : model_(std::make_unique<Model>()) {}
PpmdDecoder::~PpmdDecoder() = default;

// Keeps a running model when the size is unchanged; any other size needs restart() before
// decodeSymbol works again.
bool PpmdDecoder::allocate(size_t bytes, const MemoryLimit& limit) {
  if (bytes > limit.maxBytes) return false;
  Model& m = *model_;
  bool same = m.mem.ready() && m.mem.heapBytes() == bytes;
  if (!m.mem.reserve(bytes)) {
    m.started = false;
    return false;
  }
  // A fresh heap holds no model; an unchanged one keeps it until restart().
  if (!same) m.started = false;
  return true;
}

// Orders outside 2..64 or a missing heap leave the model stopped, so decodeSymbol returns -1.
void PpmdDecoder::restart(unsigned maxOrder) {
  Model& m = *model_;
  m.started = false;
  if (!m.mem.ready() || maxOrder < 2 || maxOrder > kMaxOrder) return;
  m.mem.clearFault();
  m.startModel(static_cast<int>(maxOrder));
}

bool PpmdDecoder::started() const { return model_->started; }

void PpmdDecoder::startRangeDecoder(BitInput& in) {
  in.refillIfNeeded();
  model_->rc.start(in);
}

int PpmdDecoder::decodeSymbol(BitInput& in) {
  Model& m = *model_;
  if (!m.started || m.mem.faulted()) return -1;
  in.refillIfNeeded();
  // The range decoder keeps only a pointer to its input, so it is set again on each call.
  m.rc.attach(in);
  int symbol = m.decodeChar();
  if (symbol < 0 || in.overrun()) {
    m.started = false;  // a damaged model cannot be continued
    return -1;
  }
  return symbol;
}

}  // namespace vellumox::engine
