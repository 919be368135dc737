// The PPMd variant I (revision 1) model and its range decoder, as zip method
// 98 uses them. The model lives in one block of memory that it carves into
// 12-byte units itself; decoding depends on exactly where each allocation
// lands (memory exhaustion triggers a restart or a cut-off at a precise
// moment), so the allocator follows the original design unit for unit.
//
// Everything inside the block is addressed by 32-bit offsets from its start
// and read and written through memcpy, so the model is free of alignment and
// aliasing assumptions.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zip/decoder.h"

namespace zipread::ppmd {

// Compressed bytes for the range decoder. Past the end of the source it
// hands out zeros and remembers that it did, so that a cut-short stream is
// reported instead of decoded from made-up input.
class Input {
 public:
  explicit Input(ByteSource& source) : source_(source), buffer_(64 * 1024) {}

  std::uint8_t next() {
    if (pos_ < end_) return buffer_[pos_++];
    return refill();
  }
  bool overrun() const { return overrun_; }
  // The source's own failure text, or empty.
  const std::string& error() const { return error_; }

 private:
  std::uint8_t refill();

  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool overrun_ = false;
  std::string error_;
};

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 16;
inline constexpr std::uint32_t kMaxMemory = 256u << 20;

enum class Restore : unsigned { kRestart = 0, kCutOff = 1 };

// Decoded symbol values besides 0..255.
inline constexpr int kEndMark = -1;
inline constexpr int kDataError = -2;

class Model {
 public:
  // False when the memory cannot be had.
  bool allocate(std::uint32_t size);
  // Reads the range decoder's first four bytes and sets the model up; false
  // when those bytes cannot start a stream.
  bool start(Input& input, unsigned max_order, Restore restore);
  // The next byte, kEndMark, or kDataError.
  int decode_symbol();

 private:
  struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };

  // --- the memory block ---------------------------------------------------
  // Every access stays inside the block; checked in debug builds, where a
  // slip in the allocator would otherwise go unseen by the sanitizers.
  void check([[maybe_unused]] std::uint32_t at, [[maybe_unused]] std::size_t n) const {
    assert(at >= 1 && at + n <= std::size_t{align_offset_} + size_);
  }
  std::uint8_t& byte(std::uint32_t at) {
    check(at, 1);
    return mem_[at];
  }
  std::uint16_t get16(std::uint32_t at) const {
    check(at, 2);
    std::uint16_t v;
    std::memcpy(&v, mem_ + at, 2);
    return v;
  }
  void set16(std::uint32_t at, std::uint16_t v) {
    check(at, 2);
    std::memcpy(mem_ + at, &v, 2);
  }
  std::uint32_t get32(std::uint32_t at) const {
    check(at, 4);
    std::uint32_t v;
    std::memcpy(&v, mem_ + at, 4);
    return v;
  }
  void set32(std::uint32_t at, std::uint32_t v) {
    check(at, 4);
    std::memcpy(mem_ + at, &v, 4);
  }

  // A context: NumStats (symbols - 1), Flags, SummFreq, Stats, Suffix. With
  // one symbol its state sits in place of SummFreq and Stats.
  std::uint8_t& num_stats(std::uint32_t ctx) { return byte(ctx); }
  std::uint8_t& flags(std::uint32_t ctx) { return byte(ctx + 1); }
  std::uint16_t summ_freq(std::uint32_t ctx) const { return get16(ctx + 2); }
  void set_summ_freq(std::uint32_t ctx, unsigned v) { set16(ctx + 2, static_cast<std::uint16_t>(v)); }
  std::uint32_t stats(std::uint32_t ctx) const { return get32(ctx + 4); }
  void set_stats(std::uint32_t ctx, std::uint32_t v) { set32(ctx + 4, v); }
  std::uint32_t suffix(std::uint32_t ctx) const { return get32(ctx + 8); }
  void set_suffix(std::uint32_t ctx, std::uint32_t v) { set32(ctx + 8, v); }
  static std::uint32_t one_state(std::uint32_t ctx) { return ctx + 2; }

  // A state: Symbol, Freq, Successor (6 bytes).
  std::uint8_t& symbol(std::uint32_t s) { return byte(s); }
  std::uint8_t& freq(std::uint32_t s) { return byte(s + 1); }
  std::uint32_t successor(std::uint32_t s) const { return get32(s + 2); }
  void set_successor(std::uint32_t s, std::uint32_t v) { set32(s + 2, v); }
  void copy_state(std::uint32_t to, std::uint32_t from) {
    check(to, 6);
    check(from, 6);
    std::memmove(mem_ + to, mem_ + from, 6);
  }
  using StateBytes = std::array<std::uint8_t, 6>;  // [0] symbol, [1] freq
  StateBytes load_state(std::uint32_t s) const {
    check(s, 6);
    StateBytes t;
    std::memcpy(t.data(), mem_ + s, 6);
    return t;
  }
  void store_state(std::uint32_t s, const StateBytes& t) {
    check(s, 6);
    std::memcpy(mem_ + s, t.data(), 6);
  }
  void swap_states(std::uint32_t a, std::uint32_t b) {
    const StateBytes t = load_state(a);
    copy_state(a, b);
    store_state(b, t);
  }

  // --- the sub-allocator ------------------------------------------------
  void insert_node(std::uint32_t node, unsigned index);
  std::uint32_t remove_node(unsigned index);
  void split_block(std::uint32_t block, unsigned old_index, unsigned new_index);
  void glue_free_blocks();
  std::uint32_t alloc_units_rare(unsigned index);
  std::uint32_t alloc_units(unsigned index);
  std::uint32_t alloc_context();
  std::uint32_t shrink_units(std::uint32_t block, unsigned old_units, unsigned new_units);
  void free_units(std::uint32_t block, unsigned units);
  void special_free_unit(std::uint32_t block);
  std::uint32_t move_units_up(std::uint32_t block, unsigned units);
  void expand_text_area();
  std::uint32_t used_memory() const;
  void copy_units(std::uint32_t to, std::uint32_t from, unsigned units) {
    check(to, std::size_t{units} * 12);
    check(from, std::size_t{units} * 12);
    std::memmove(mem_ + to, mem_ + from, std::size_t{units} * 12);
  }

  // --- the model ----------------------------------------------------------
  void restart_model();
  void refresh(std::uint32_t ctx, unsigned old_units, unsigned scale);
  std::uint32_t cut_off(std::uint32_t ctx, unsigned order);
  void restore_model(std::uint32_t c1);
  std::uint32_t create_successors(bool skip, std::uint32_t s1, std::uint32_t c);
  std::uint32_t reduce_order(std::uint32_t s1, std::uint32_t c);
  void update_model();
  void rescale();
  See* make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);
  void next_context();
  void update1();
  void update1_0();
  void update_bin();
  void update2();

  // --- the range decoder --------------------------------------------------
  std::uint32_t threshold(std::uint32_t total) { return code_ / (range_ /= total); }
  void decode(std::uint32_t start, std::uint32_t size);

  struct FreeMemory {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeMemory> block_;
  std::uint8_t* mem_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t align_offset_ = 0;
  std::uint32_t lo_unit_ = 0, hi_unit_ = 0, text_ = 0, units_start_ = 0;
  std::uint32_t glue_count_ = 0;
  std::array<std::uint32_t, 38> free_list_{};
  std::array<std::uint32_t, 38> stamps_{};

  std::uint32_t min_context_ = 0, max_context_ = 0, found_state_ = 0;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0;
  Restore restore_ = Restore::kRestart;
  std::int32_t run_length_ = 0, init_rl_ = 0;
  See dummy_see_{};
  See see_[24][32]{};
  std::uint16_t bin_summ_[25][64]{};

  Input* input_ = nullptr;
  std::uint32_t range_ = 0, code_ = 0, low_ = 0;
};

}  // namespace zipread::ppmd
