// Deflate64 (zip method 9): the deflate format with a 64 KiB window, length
// code 285 carrying 16 extra bits on a base of 3, and distance codes 30 and 31.
//
// The decoder pulls compressed bytes from the source as it needs them, so only
// the output side has to be resumable: it decodes into its own window buffer
// and hands out what has been produced. Huffman codes are decoded through a
// two-level table (a root lookup of kLitRootBits/kDistRootBits bits and small
// second-level tables for the longer codes).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "zip/decoder.h"

namespace zipread {
namespace {

using platform::Err;
using platform::Result;

constexpr std::size_t kWindowSize = 65536;
constexpr std::size_t kMaxMatch = 3 + 65535;  // length code 285 with 16 extra bits
// How much undelivered output may pile up before decoding pauses.
constexpr std::size_t kChunk = 128 * 1024;
// History + pending chunk + one more match, plus slack so that the match copy
// may write a few bytes past its end in 8-byte steps.
constexpr std::size_t kOutBufferSize = kWindowSize + kChunk + kMaxMatch + 16;
constexpr std::size_t kInBufferSize = 64 * 1024;

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kNumLitLen = 288;
constexpr unsigned kNumDist = 32;
constexpr unsigned kNumCodeLen = 19;

// A table entry packs: bits 0-7 the number of bits to consume, bits 8-15 the
// operation, bits 16-31 the value.
enum : unsigned {
  kOpLiteral = 0,
  kOpEnd = 1,
  kOpInvalid = 2,
  kOpBase = 16,    // kOpBase + n: a base value followed by n extra bits
  kOpLink = 0x80,  // kOpLink | n: second-level table of n bits at `value`
};

constexpr std::uint32_t make_entry(unsigned bits, unsigned op, unsigned value) {
  return bits | (op << 8) | (value << 16);
}
constexpr unsigned entry_bits(std::uint32_t e) { return e & 0xff; }
constexpr unsigned entry_op(std::uint32_t e) { return (e >> 8) & 0xff; }
constexpr unsigned entry_value(std::uint32_t e) { return e >> 16; }

struct BaseExtra {
  std::uint16_t base;
  std::uint8_t extra;
};

constexpr std::array<BaseExtra, 29> kLengths = {{
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16},
}};

constexpr std::array<BaseExtra, 32> kDistances = {{
    {1, 0},      {2, 0},      {3, 0},      {4, 0},       {5, 1},       {7, 1},       {9, 2},
    {13, 2},     {17, 3},     {25, 3},     {33, 4},      {49, 4},      {65, 5},      {97, 5},
    {129, 6},    {193, 6},    {257, 7},    {385, 7},     {513, 8},     {769, 8},     {1025, 9},
    {1537, 9},   {2049, 10},  {3073, 10},  {4097, 11},   {6145, 11},   {8193, 12},   {12289, 12},
    {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};

constexpr std::array<std::uint8_t, kNumCodeLen> kCodeLenOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                                 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { kCodeLengths, kLitLen, kDistances };

// What a symbol of an alphabet decodes to, as a table entry without its bit
// count.
std::uint32_t symbol_entry(Alphabet alphabet, unsigned symbol) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return make_entry(0, kOpLiteral, symbol);
    case Alphabet::kLitLen:
      if (symbol < 256) return make_entry(0, kOpLiteral, symbol);
      if (symbol == 256) return make_entry(0, kOpEnd, 0);
      if (symbol - 257 < kLengths.size()) {
        const BaseExtra& l = kLengths[symbol - 257];
        return make_entry(0, kOpBase + l.extra, l.base);
      }
      return make_entry(0, kOpInvalid, 0);  // 286 and 287 take part in the code but mean nothing
    case Alphabet::kDistances: {
      const BaseExtra& d = kDistances[symbol];
      return make_entry(0, kOpBase + d.extra, d.base);
    }
  }
  return make_entry(0, kOpInvalid, 0);
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// A canonical Huffman code as a two-level lookup table.
class HuffmanTable {
 public:
  // Builds the table from code lengths (0 = symbol unused). False when the
  // lengths over-subscribe the code space, or leave part of it unused other
  // than in the forms deflate allows: no codes at all, or a single code of
  // one bit (and neither for code-length codes).
  bool build(const std::uint8_t* lengths, unsigned count, unsigned root_bits, Alphabet alphabet) {
    root_bits_ = root_bits;
    std::array<unsigned, kMaxCodeBits + 1> per_length{};
    for (unsigned s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;

    int left = 1;
    unsigned max_length = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - static_cast<int>(per_length[len]);
      if (left < 0) return false;
      if (per_length[len] != 0) max_length = len;
    }
    if (left > 0) {
      const bool allowed = alphabet != Alphabet::kCodeLengths && (max_length == 0 || (max_length == 1 && per_length[1] == 1));
      if (!allowed) return false;
    }

    std::array<unsigned, kMaxCodeBits + 2> next_code{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) next_code[len + 1] = (next_code[len] + per_length[len]) << 1;

    // First pass: how many bits each second-level table needs.
    const unsigned root_size = 1u << root_bits;
    std::array<std::uint8_t, 1u << kLitRootBits> sub_bits{};
    std::array<unsigned, kMaxCodeBits + 2> code = next_code;
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len <= root_bits) continue;
      const unsigned rev = reverse_bits(code[len]++, len);
      const unsigned idx = rev & (root_size - 1);
      sub_bits[idx] = std::max<std::uint8_t>(sub_bits[idx], static_cast<std::uint8_t>(len - root_bits));
    }
    std::size_t size = root_size;
    for (unsigned i = 0; i < root_size; ++i)
      if (sub_bits[i] != 0) size += std::size_t{1} << sub_bits[i];
    entries_.assign(size, make_entry(0, kOpInvalid, 0));
    // Unused entries of an allowed incomplete code still consume one bit, so
    // that hitting one fails as an invalid code rather than looping.
    for (unsigned i = 0; i < root_size; ++i) entries_[i] = make_entry(1, kOpInvalid, 0);

    std::size_t next_sub = root_size;
    for (unsigned i = 0; i < root_size; ++i) {
      if (sub_bits[i] == 0) continue;
      entries_[i] = make_entry(root_bits, kOpLink | sub_bits[i], static_cast<unsigned>(next_sub));
      next_sub += std::size_t{1} << sub_bits[i];
    }

    // Second pass: fill in every code, repeated over the index bits it does
    // not decide.
    code = next_code;
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned rev = reverse_bits(code[len]++, len);
      const std::uint32_t what = symbol_entry(alphabet, s);
      if (len <= root_bits) {
        for (unsigned i = rev; i < root_size; i += 1u << len) entries_[i] = what | len;
      } else {
        const std::uint32_t link = entries_[rev & (root_size - 1)];
        const unsigned sub = entry_op(link) & 0x7f;
        const unsigned base = entry_value(link);
        const unsigned sub_len = len - root_bits;
        for (unsigned i = rev >> root_bits; i < (1u << sub); i += 1u << sub_len) entries_[base + i] = what | sub_len;
      }
    }
    return true;
  }

  unsigned root_bits() const { return root_bits_; }
  const std::uint32_t* data() const { return entries_.data(); }

 private:
  unsigned root_bits_ = 0;
  std::vector<std::uint32_t> entries_;
};

class Deflate64Decoder final : public Decoder {
 public:
  explicit Deflate64Decoder(ByteSource& source) : source_(source), in_(kInBufferSize), out_(kOutBufferSize) {}

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t produced = 0;
    while (produced < out.size()) {
      if (delivered_ < written_) {
        const std::size_t n = std::min(out.size() - produced, written_ - delivered_);
        std::memcpy(out.data() + produced, out_.data() + delivered_, n);
        delivered_ += n;
        produced += n;
        continue;
      }
      if (!error_.empty()) {
        // What was produced before the fault still goes out; the fault
        // follows on the next call.
        if (produced == 0) return Err{error_};
        break;
      }
      if (state_ == State::kDone) break;
      decode_some(std::min(out.size() - produced, kChunk));
    }
    return produced;
  }

 private:
  enum class State { kBlockHeader, kStored, kHuffman, kDone };

  bool fail(const char* text) {
    error_ = text;
    return false;
  }

  // --- input bits -------------------------------------------------------

  // Tops the bit buffer up to at least 56 bits. Past the end of the source it
  // shifts in zero bytes and counts them, so that consuming one of them is
  // recognised as a truncated stream.
  bool refill() {
    if (in_end_ - in_pos_ >= 8) {
      bits_ |= load_le64(in_.data() + in_pos_) << count_;
      in_pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      if (in_pos_ == in_end_ && !eof_) {
        auto n = source_.read(std::span<std::uint8_t>(in_.data(), in_.size()));
        if (!n) return fail_text(n.error());
        in_pos_ = 0;
        in_end_ = *n;
        if (*n == 0) eof_ = true;
      }
      if (in_pos_ < in_end_) {
        bits_ |= std::uint64_t{in_[in_pos_++]} << count_;
      } else {
        padding_ += 8;
      }
      count_ += 8;
    }
    return true;
  }

  bool fail_text(const std::string& text) {
    error_ = text.empty() ? "i/o error" : text;
    return false;
  }

  // Callers have refilled enough bits beforehand.
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  bool consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
    if (count_ < padding_) return fail("unexpected end of stream");
    return true;
  }
  bool take(unsigned n, std::uint32_t& value) {
    if (count_ < n && !refill()) return false;
    value = peek(n);
    return consume(n);
  }

  // Decodes one symbol; the bit buffer must hold at least 30 bits.
  std::uint32_t lookup(const HuffmanTable& table) {
    const std::uint32_t* t = table.data();
    std::uint32_t e = t[peek(table.root_bits())];
    if (entry_op(e) & kOpLink) {
      const unsigned sub = entry_op(e) & 0x7f;
      const unsigned root = entry_bits(e);
      e = t[entry_value(e) + ((bits_ >> root) & ((1u << sub) - 1))];
      // The link's bits are counted into the leaf so that one consume() does.
      e += root;
    }
    return e;
  }

  // --- blocks -------------------------------------------------------------

  bool read_block_header() {
    std::uint32_t header;
    if (!take(3, header)) return false;
    final_block_ = header & 1;
    switch (header >> 1) {
      case 0:
        return begin_stored();
      case 1:
        build_fixed_tables();
        state_ = State::kHuffman;
        return true;
      case 2:
        if (!read_dynamic_tables()) return false;
        state_ = State::kHuffman;
        return true;
      default:
        return fail("invalid block type");
    }
  }

  bool begin_stored() {
    // Drop the rest of the current byte, then read LEN and NLEN.
    if (!consume(count_ & 7)) return false;
    std::uint32_t len, nlen;
    if (!take(16, len) || !take(16, nlen)) return false;
    if ((len ^ 0xffff) != nlen) return fail("invalid stored block lengths");
    stored_left_ = len;
    state_ = State::kStored;
    return true;
  }

  bool copy_stored(std::size_t limit) {
    while (stored_left_ > 0 && written_ - delivered_ < limit) {
      make_room();
      std::size_t want = std::min<std::size_t>(stored_left_, limit - (written_ - delivered_));
      // Whole bytes still sitting in the bit buffer come first.
      if (count_ - padding_ >= 8) {
        std::uint32_t byte;
        if (!take(8, byte)) return false;
        out_[written_++] = static_cast<std::uint8_t>(byte);
        --stored_left_;
        continue;
      }
      if (count_ > padding_) {
        // Fewer than 8 real bits left means the byte was cut short.
        return fail("unexpected end of stream");
      }
      bits_ = 0;
      count_ = 0;
      padding_ = 0;
      if (in_pos_ == in_end_) {
        if (eof_) return fail("unexpected end of stream");
        auto n = source_.read(std::span<std::uint8_t>(in_.data(), in_.size()));
        if (!n) return fail_text(n.error());
        in_pos_ = 0;
        in_end_ = *n;
        if (*n == 0) {
          eof_ = true;
          return fail("unexpected end of stream");
        }
      }
      want = std::min(want, in_end_ - in_pos_);
      std::memcpy(out_.data() + written_, in_.data() + in_pos_, want);
      in_pos_ += want;
      written_ += want;
      stored_left_ -= static_cast<std::uint32_t>(want);
    }
    if (stored_left_ == 0) state_ = final_block_ ? State::kDone : State::kBlockHeader;
    return true;
  }

  void build_fixed_tables() {
    if (fixed_ready_) {
      litlen_ = &fixed_litlen_;
      dist_ = &fixed_dist_;
      return;
    }
    std::array<std::uint8_t, kNumLitLen> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<std::uint8_t, kNumDist> dist;
    dist.fill(5);
    // Both are complete codes, so building cannot fail.
    fixed_litlen_.build(lit.data(), kNumLitLen, kLitRootBits, Alphabet::kLitLen);
    fixed_dist_.build(dist.data(), kNumDist, kDistRootBits, Alphabet::kDistances);
    fixed_ready_ = true;
    litlen_ = &fixed_litlen_;
    dist_ = &fixed_dist_;
  }

  bool read_dynamic_tables() {
    std::uint32_t hlit, hdist, hclen;
    if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return false;
    const unsigned nlit = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
    if (nlit > 286) return fail("too many length or distance symbols");

    std::array<std::uint8_t, kNumCodeLen> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) {
      std::uint32_t len;
      if (!take(3, len)) return false;
      code_lengths[kCodeLenOrder[i]] = static_cast<std::uint8_t>(len);
    }
    if (!code_table_.build(code_lengths.data(), kNumCodeLen, 7, Alphabet::kCodeLengths))
      return fail("invalid code lengths set");

    std::array<std::uint8_t, kNumLitLen + kNumDist> lengths{};
    unsigned n = 0;
    while (n < nlit + ndist) {
      if (count_ < 16 && !refill()) return false;
      const std::uint32_t e = code_table_.data()[peek(7)];
      if (!consume(entry_bits(e))) return false;
      const unsigned sym = entry_value(e);
      if (sym < 16) {
        lengths[n++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint32_t repeat;
      std::uint8_t value = 0;
      if (sym == 16) {
        if (n == 0) return fail("invalid bit length repeat");
        value = lengths[n - 1];
        if (!take(2, repeat)) return false;
        repeat += 3;
      } else if (sym == 17) {
        if (!take(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!take(7, repeat)) return false;
        repeat += 11;
      }
      if (n + repeat > nlit + ndist) return fail("invalid bit length repeat");
      std::fill_n(lengths.begin() + n, repeat, value);
      n += repeat;
    }
    if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
    if (!dyn_litlen_.build(lengths.data(), nlit, kLitRootBits, Alphabet::kLitLen))
      return fail("invalid literal/lengths set");
    if (!dyn_dist_.build(lengths.data() + nlit, ndist, kDistRootBits, Alphabet::kDistances))
      return fail("invalid distances set");
    litlen_ = &dyn_litlen_;
    dist_ = &dyn_dist_;
    return true;
  }

  // Keeps the last 64 KiB and everything not yet delivered; moves it to the
  // front when the next match might not fit behind it.
  void make_room() {
    if (written_ + kMaxMatch <= kOutBufferSize - 16) return;
    std::size_t keep_from = written_ > kWindowSize ? written_ - kWindowSize : 0;
    keep_from = std::min(keep_from, delivered_);
    std::memmove(out_.data(), out_.data() + keep_from, written_ - keep_from);
    written_ -= keep_from;
    delivered_ -= keep_from;
    history_base_ += keep_from;
  }

  bool decode_huffman(std::size_t limit) {
    std::uint8_t* const out = out_.data();
    while (written_ - delivered_ < limit) {
      make_room();
      // Enough for a length code with 16 extra bits: 15 + 16 bits.
      if (count_ < 31 && !refill()) return false;
      std::uint32_t e = lookup(*litlen_);
      if (!consume(entry_bits(e))) return false;
      unsigned op = entry_op(e);
      if (op == kOpLiteral) {
        out[written_++] = static_cast<std::uint8_t>(entry_value(e));
        continue;
      }
      if (op == kOpEnd) {
        state_ = final_block_ ? State::kDone : State::kBlockHeader;
        return true;
      }
      if (op < kOpBase) return fail("invalid literal/length code");
      std::size_t length = entry_value(e) + peek(op - kOpBase);
      if (!consume(op - kOpBase)) return false;

      if (count_ < 29 && !refill()) return false;
      e = lookup(*dist_);
      if (!consume(entry_bits(e))) return false;
      op = entry_op(e);
      if (op < kOpBase) return fail("invalid distance code");
      const std::size_t distance = entry_value(e) + peek(op - kOpBase);
      if (!consume(op - kOpBase)) return false;
      if (distance > history_base_ + written_) return fail("invalid distance too far back");

      std::uint8_t* dst = out + written_;
      const std::uint8_t* src = dst - distance;
      written_ += length;
      if (distance == 1) {
        std::memset(dst, *src, length);
      } else if (distance >= 8) {
        // Each 8-byte step reads only bytes written before it; the last may
        // overshoot into the slack at the buffer's end.
        for (std::size_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
      } else {
        for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
      }
    }
    return true;
  }

  // Decodes until `limit` bytes are waiting, the stream ends or it fails.
  bool decode_some(std::size_t limit) {
    while (written_ - delivered_ < limit) {
      switch (state_) {
        case State::kBlockHeader:
          if (!read_block_header()) return false;
          break;
        case State::kStored:
          if (!copy_stored(limit)) return false;
          break;
        case State::kHuffman:
          if (!decode_huffman(limit)) return false;
          break;
        case State::kDone:
          return true;
      }
    }
    return true;
  }

  ByteSource& source_;
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0, in_end_ = 0;
  bool eof_ = false;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;    // bits in bits_
  unsigned padding_ = 0;  // of which zero bits shifted in past the end

  std::vector<std::uint8_t> out_;
  std::size_t written_ = 0, delivered_ = 0;
  std::uint64_t history_base_ = 0;  // bytes moved out of the front of out_

  State state_ = State::kBlockHeader;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  HuffmanTable code_table_, dyn_litlen_, dyn_dist_, fixed_litlen_, fixed_dist_;
  bool fixed_ready_ = false;
  const HuffmanTable* litlen_ = nullptr;
  const HuffmanTable* dist_ = nullptr;
  std::string error_;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64_decoder(ByteSource& source) {
  return std::make_unique<Deflate64Decoder>(source);
}

}  // namespace zipread
