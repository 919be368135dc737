/*
 * Decodes a PPMd stream with a context model whose contexts and symbol states live in one memory
 * block, addressed by 32-bit offsets, and feeds it to a range decoder that reads bytes through
 * Input. The block holds a text area growing up from text_, a never-used middle between lo_unit_
 * and hi_unit_ (state arrays taken from its bottom, contexts from its top), and the units area
 * from units_start_, managed in 12-byte units by size-class free lists. allocate must succeed
 * before start, which primes the decoder and builds the root context. Each decode_symbol decodes
 * in min_context_, escaping to suffix contexts with seen symbols masked, then calls an update
 * routine that moves on through next_context or update_model. When units run out, restore_model
 * undoes the half-made update and restarts or cuts down the model.
 */
#include "zip/ppmd_model.h"

#include <algorithm>
#include <cstdlib>

namespace zipread::ppmd {
namespace {

// Number of block size classes; class 37 holds 128 units, the largest block a free list keeps.
constexpr unsigned kNumIndexes = 38;
// A unit holds one context or two 6-byte states, so a context whose num_stats is n needs (n + 2)
// >> 1 units.
constexpr std::uint32_t kUnitSize = 12;
// A count above this triggers rescale; several updates stop raising counts at kMaxFreq - 9.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// bin_summ_ probabilities use this scale, 1 << 14; decode_symbol shifts range_ right by 14 bits to
// match.
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
// Stamp of a free block; no context or state starts with these four bytes
// (a frequency never reaches 255, nor does a context's flag byte).
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;

// After a binary miss, prob >> 10 picks the entry that becomes init_esc_, the escape count
// update_model gives that context when it grows a second state.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// restart_model divides each seed by one more than a count taken from ns_to_index and subtracts
// the result from kBinScale.
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct Tables {
  std::uint8_t index_to_units[kNumIndexes]{};
  std::uint8_t units_to_index[128]{};
  std::uint8_t ns_to_bs_index[256]{};
  std::uint8_t ns_to_index[260]{};

  constexpr Tables() {
    // Block sizes in units: 1-4, then steps of 2, 3 and finally 4 up to 128.
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
      // Classes 0-3 hold 1-4 units, 4-7 hold 6-12 in steps of 2, 8-11 hold 15-24 in steps of 3,
      // 12-37 hold 28-128 in steps of 4; units_to_index maps a count to the smallest class holding
      // it, e.g. 5 units to class 4 (6 units).
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      while (step-- > 0) units_to_index[k++] = static_cast<std::uint8_t>(i);
      index_to_units[i] = static_cast<std::uint8_t>(k);
    }
    // Maps a suffix's num_stats to a column group of bin_summ_: 0, 2, 4 or 6.
    ns_to_bs_index[0] = 0;
    ns_to_bs_index[1] = 2;
    for (unsigned i = 2; i < 11; ++i) ns_to_bs_index[i] = 4;
    for (unsigned i = 11; i < 256; ++i) ns_to_bs_index[i] = 6;
    unsigned i = 0;
    for (; i < 5; ++i) ns_to_index[i] = static_cast<std::uint8_t>(i);
    // Identity up to 4, then each m from 5 covers m - 4 entries: 5 once, 6 at 6-7, 7 at 8-10, and
    // so on.
    for (unsigned m = i, left = 1; i < 260; ++i) {
      ns_to_index[i] = static_cast<std::uint8_t>(m);
      if (--left == 0) left = ++m - 4;
    }
  }
};
constexpr Tables kTables;

constexpr unsigned i2u(unsigned index) { return kTables.index_to_units[index]; }
// u2i rounds up to a class and takes 1-128 units; i2u gives a class's size.
constexpr unsigned u2i(unsigned units) { return kTables.units_to_index[units - 1]; }
constexpr std::uint32_t u2b(unsigned units) { return units * kUnitSize; }
// Bit 0x08 of a context's flags records whether any of its symbols is 0x40 or above.
constexpr unsigned high_flag(unsigned symbol) { return symbol >= 0x40 ? 0x08 : 0; }

}  // namespace

// Fills the buffer from the source and returns its first byte, leaving pos_ at 1. After a read
// error, an empty read or an earlier overrun it reads nothing, sets overrun_ and returns 0, so
// decoding runs on zeros until the caller checks error() or overrun().
std::uint8_t Input::refill() {
  if (!overrun_ && error_.empty()) {
    auto n = source_.read(std::span<std::uint8_t>(buffer_.data(), buffer_.size()));
    if (!n) {
      // A failed read without a message still leaves error_ nonempty, which is what marks the
      // failure.
      error_ = n.error().empty() ? "i/o error" : n.error();
    } else if (*n > 0) {
      pos_ = 1;
      end_ = *n;
      return buffer_[0];
    }
  }
  overrun_ = true;
  return 0;
}

// block_ came from calloc, so it goes back through free.
void Model::FreeMemory::operator()(std::uint8_t* p) const { std::free(p); }

bool Model::allocate(std::uint32_t size) {
  if (size == 0 || size > kMaxMemory) return false;
  // The offset makes the end of the block, where units are carved from,
  // a multiple of 4; offset 0 stays free to mean "none".
  align_offset_ = 4 - (size & 3);
  // calloc: the pages of a large model are only touched as it grows.
  auto* p = static_cast<std::uint8_t*>(std::calloc(1, std::size_t{align_offset_} + size));
  if (p == nullptr) return false;
  // Replacing block_ releases memory from any earlier allocate. Worked: size 1 << 20 gives offset
  // 4; size 4097 gives offset 3, and 3 + 4097 is 4100.
  block_.reset(p);
  mem_ = p;
  size_ = size;
  return true;
}

// --- the sub-allocator ------------------------------------------------------
//
// A free block ("node") holds its stamp, the next node of its free list and
// its size in units. Free lists are kept per size class.

void Model::insert_node(std::uint32_t node, unsigned index) {
  // The stamp lets glue_free_blocks and expand_text_area recognize the block as free; stamps_
  // counts blocks per class so used_memory needs no list walk.
  set32(node, kEmptyNode);
  set32(node + 4, free_list_[index]);
  set32(node + 8, i2u(index));
  free_list_[index] = node;
  ++stamps_[index];
}

// The list must be nonempty; every caller first sees a nonzero head.
std::uint32_t Model::remove_node(unsigned index) {
  const std::uint32_t node = free_list_[index];
  free_list_[index] = get32(node + 4);
  --stamps_[index];
  return node;
}

// Keeps the first i2u(new_index) units and frees the rest, in two pieces when the rest is no class
// size. Worked: a 15-unit block cut to 6 leaves 9; class 6 holds 10, so the last unit goes to
// class 0 and the 8 before it to class 5. Class sizes differ by at most 4, so the odd piece is 1-3
// units and its class index is its size minus 1.
void Model::split_block(std::uint32_t block, unsigned old_index, unsigned new_index) {
  const unsigned nu = i2u(old_index) - i2u(new_index);
  const std::uint32_t rest = block + u2b(i2u(new_index));
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    const unsigned k = i2u(--i);
    insert_node(rest + u2b(k), nu - k - 1);
  }
  insert_node(rest, i);
}

// glue_count_ then counts down in alloc_units_rare's last fallback; the next merge waits until it
// reaches 0 again.
void Model::glue_free_blocks() {
  glue_count_ = 1u << 13;
  // insert_node below recounts every block.
  stamps_.fill(0);
  // A guard where the never-used middle of the memory begins, so that a free
  // block just below it does not merge into it.
  if (lo_unit_ != hi_unit_) set32(lo_unit_, 0);

  // Chain every free block into one list (through its "next" field), merging
  // each with the free blocks that directly follow it.
  std::uint32_t head = 0;
  // A node's old "next" field is read before the following linked node is written into it.
  std::uint32_t link = 0;  // offset of the "next" field to fill in; 0: head
  auto set_link = [&](std::uint32_t value) {
    if (link == 0)
      head = value;
    else
      set32(link, value);
  };
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      const std::uint32_t node = next;
      std::uint32_t nu = get32(node + 8);
      // Size 0 marks a block already absorbed into a lower neighbor; both loops skip it.
      if (nu != 0) {
        set_link(node);
        link = node + 4;
        // Absorbs each block beginning where this one ends while it carries the stamp; zeroing the
        // absorbed size keeps its units from being counted twice.
        for (std::uint32_t after = node + nu * kUnitSize; get32(after) == kEmptyNode; after = node + nu * kUnitSize) {
          nu += get32(after + 8);
          set32(after + 8, 0);
          set32(node + 8, nu);
        }
      }
      next = get32(node + 4);
    }
  }
  set_link(0);

  // Cut the merged blocks back into the size classes.
  while (head != 0) {
    std::uint32_t node = head;
    head = get32(node + 4);
    std::uint32_t nu = get32(node + 8);
    if (nu == 0) continue;
    // Worked: a merged run of 301 units becomes two 128-unit blocks, a 44-unit block and a 1-unit
    // block behind it.
    for (; nu > 128; nu -= 128, node += u2b(128)) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(node + u2b(k), nu - k - 1);
    }
    insert_node(node, i);
  }
}

// restart_model also zeroes glue_count_, so the first call after a restart always merges. Then a
// block of the next larger nonempty class is split; 0 means nothing fits.
std::uint32_t Model::alloc_units_rare(unsigned index) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[index] != 0) return remove_node(index);
  }
  unsigned i = index;
  do {
    if (++i == kNumIndexes) {
      // Nothing large enough is free: take the units from the top of the
      // text area, if it can spare them.
      const std::uint32_t bytes = u2b(i2u(index));
      --glue_count_;
      // Units come off the top of the text area by lowering units_start_; the strict > leaves at
      // least a byte between text and units.
      if (units_start_ - text_ > bytes) return units_start_ -= bytes;
      return 0;
    }
  } while (free_list_[i] == 0);
  const std::uint32_t block = remove_node(i);
  split_block(block, i, index);
  return block;
}

// Free list first, then the bottom of the middle gap, then alloc_units_rare; 0 means out of
// memory.
std::uint32_t Model::alloc_units(unsigned index) {
  if (free_list_[index] != 0) return remove_node(index);
  const std::uint32_t bytes = u2b(i2u(index));
  if (bytes <= hi_unit_ - lo_unit_) {
    const std::uint32_t block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return alloc_units_rare(index);
}

std::uint32_t Model::alloc_context() {
  // Contexts collect at the gap's top while state arrays collect at its bottom.
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
}

// May move the data: with a smaller-class block free, the states are copied there and the whole
// old block freed; otherwise the tail is split off. Callers must keep the returned offset.
std::uint32_t Model::shrink_units(std::uint32_t block, unsigned old_units, unsigned new_units) {
  const unsigned i0 = u2i(old_units);
  const unsigned i1 = u2i(new_units);
  if (i0 == i1) return block;
  if (free_list_[i1] != 0) {
    const std::uint32_t moved = remove_node(i1);
    copy_units(moved, block, new_units);
    insert_node(block, i0);
    return moved;
  }
  split_block(block, i0, i1);
  return block;
}

void Model::free_units(std::uint32_t block, unsigned units) { insert_node(block, u2i(units)); }

// A unit at the bottom of the units area is given to the text area by raising units_start_.
void Model::special_free_unit(std::uint32_t block) {
  if (block != units_start_)
    insert_node(block, 0);
  else
    units_start_ += kUnitSize;
}

// Moves a block near the bottom of the units area up into a free block, so
// that the text area can grow into the space left behind.
std::uint32_t Model::move_units_up(std::uint32_t block, unsigned units) {
  const unsigned index = u2i(units);
  // Moves only blocks within 16 KiB above units_start_, only to a higher free block; an empty list
  // reads as 0, which every block exceeds, so the block stays.
  if (block > units_start_ + 16 * 1024 || block > free_list_[index]) return block;
  const std::uint32_t moved = remove_node(index);
  copy_units(moved, block, units);
  if (block != units_start_)
    insert_node(block, index);
  else
    units_start_ += u2b(i2u(index));
  return moved;
}

// Gives the free blocks at the bottom of the units area back to the text.
void Model::expand_text_area() {
  std::array<std::uint32_t, kNumIndexes> count{};
  // Guard so the walk stops at the middle gap.
  if (lo_unit_ != hi_unit_) set32(lo_unit_, 0);
  std::uint32_t node = units_start_;
  // Each stamped block is on some free list; stamping it 0 tells the unlinking loop which nodes to
  // drop.
  while (get32(node) == kEmptyNode) {
    const std::uint32_t nu = get32(node + 8);
    set32(node, 0);
    ++count[u2i(nu)];
    node += nu * kUnitSize;
  }
  units_start_ = node;

  // Unlink the blocks just stamped 0 from their free lists.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    // The walk stops after the last node stamped 0, relying on every other listed node still
    // carrying kEmptyNode.
    std::uint32_t left = count[i];
    if (left == 0) continue;
    stamps_[i] -= left;
    std::uint32_t link = 0;  // 0: the list head itself
    std::uint32_t n = free_list_[i];
    for (;;) {
      const std::uint32_t cur = n;
      n = get32(cur + 4);
      if (get32(cur) != 0) {
        link = cur + 4;
        continue;
      }
      if (link == 0)
        free_list_[i] = n;
      else
        set32(link, n);
      if (--left == 0) break;
    }
  }
}

std::uint32_t Model::used_memory() const {
  std::uint32_t free_units = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) free_units += stamps_[i] * i2u(i);
  // Worked: size_ 1 MiB, empty gap, 1000 free bytes above the text and ten free one-unit blocks
  // give 1048576 - 1000 - 120 = 1047456.
  return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - u2b(free_units);
}

// --- the model ----------------------------------------------------------------

void Model::restart_model() {
  free_list_.fill(0);
  stamps_.fill(0);
  text_ = align_offset_;
  hi_unit_ = text_ + size_;
  // One eighth of the memory for the text at first, the rest for units.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  // Makes the first alloc_units_rare merge free blocks.
  glue_count_ = 0;

  order_fall_ = max_order_;
  // Order 6 starts run_length_ at -7, orders of 12 and above at -13; decode_symbol reads its sign.
  run_length_ = init_rl_ = -static_cast<std::int32_t>(std::min(max_order_, 12u)) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = hi_unit_;
  set_suffix(min_context_, 0);
  // num_stats stores the state count minus 1; summ_freq 257 is the 256 counts plus one.
  num_stats(min_context_) = 255;
  flags(min_context_) = 0;
  set_summ_freq(min_context_, 256 + 1);
  found_state_ = lo_unit_;
  set_stats(min_context_, lo_unit_);
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint32_t s = lo_unit_ + i * 6;
    symbol(s) = static_cast<std::uint8_t>(i);
    freq(s) = 1;
    set_successor(s, 0);
  }
  // 256 states of 6 bytes fill 128 units.
  lo_unit_ += u2b(256 / 2);

  // i ends one past the last count ns_to_index maps to m; each seed fills 8 of the 64 columns. For
  // m 0, i becomes 1, so each value is kBinScale - seed / 2.
  for (unsigned i = 0, m = 0; m < 25; ++m) {
    while (kTables.ns_to_index[i] == m) ++i;
    for (unsigned k = 0; k < 8; ++k) {
      const auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) bin_summ_[m][k + r] = value;
    }
  }
  // For m 0, ns_to_index[3] is 3 and ns_to_index[4] is 4, so i is 1 and summ is 7 << 3, 56.
  for (unsigned i = 0, m = 0; m < 24; ++m) {
    while (kTables.ns_to_index[i + 3] == m + 3) ++i;
    for (See& s : see_[m]) {
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<std::uint16_t>((2 * i + 5) << s.shift);
      s.count = 7;
    }
  }
}

// restart_model lays out the memory allocate made, so allocate must have succeeded.
bool Model::start(Input& input, unsigned max_order, Restore restore) {
  input_ = &input;
  low_ = 0;
  range_ = 0xFFFFFFFF;
  code_ = 0;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | input.next();
  max_order_ = max_order;
  restore_ = restore;
  restart_model();
  // make_esc_freq returns dummy_see_ for a context of all 256 symbols; with shift at kPeriodBits
  // decode_symbol never doubles it.
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
  // False only when the four priming bytes are all 0xFF.
  return code_ < 0xFFFFFFFF;
}

// Rebuilds a context's statistics after symbols were dropped from it,
// optionally halving the frequencies.
void Model::refresh(std::uint32_t ctx, unsigned old_units, unsigned scale) {
  // i is the state count minus 1, so the loop visits the states after the first.
  unsigned i = num_stats(ctx);
  std::uint32_t s = shrink_units(stats(ctx), old_units, (i + 2) >> 1);
  set_stats(ctx, s);
  // Keeps 0x10 and, when halving, 0x04; 0x08 is recomputed from the remaining symbols.
  unsigned new_flags = (flags(ctx) & (0x10 + 0x04 * scale)) + high_flag(symbol(s));
  unsigned esc_freq = summ_freq(ctx) - freq(s);
  // Scale 1 halves rounding up, so 1 stays 1 and 7 becomes 4; scale 0 changes nothing.
  freq(s) = static_cast<std::uint8_t>((freq(s) + scale) >> scale);
  unsigned sum_freq = freq(s);
  do {
    s += 6;
    esc_freq -= freq(s);
    freq(s) = static_cast<std::uint8_t>((freq(s) + scale) >> scale);
    sum_freq += freq(s);
    new_flags |= high_flag(symbol(s));
  } while (--i);
  set_summ_freq(ctx, sum_freq + ((esc_freq + scale) >> scale));
  flags(ctx) = static_cast<std::uint8_t>(new_flags);
}

// Drops, below `ctx`, every successor that points into the text and every
// context beyond the maximum order; returns the context or 0 when it went.
std::uint32_t Model::cut_off(std::uint32_t ctx, unsigned order) {
  if (num_stats(ctx) == 0) {
    const std::uint32_t s = one_state(ctx);
    // A successor at or above units_start_ is a context; one below lies in the text or is 0.
    if (successor(s) >= units_start_) {
      if (order < max_order_)
        set_successor(s, cut_off(successor(s), order + 1));
      else
        set_successor(s, 0);
      // A context keeps its unit only if its successor survived or it is at order 9 or less;
      // otherwise the parent's successor becomes 0.
      if (successor(s) != 0 || order <= 9) return ctx;
    }
    special_free_unit(ctx);
    return 0;
  }

  const unsigned units = (num_stats(ctx) + 2u) >> 1;
  // Moving the array up lets expand_text_area reclaim the bottom of the units area.
  set_stats(ctx, move_units_up(stats(ctx), units));
  int last = num_stats(ctx);
  // From the last state down, a state pointing into the text is swapped to the end and dropped by
  // lowering `last`, keeping survivors at the front.
  for (int j = last; j >= 0; --j) {
    const std::uint32_t s = stats(ctx) + static_cast<std::uint32_t>(j) * 6;
    if (successor(s) < units_start_) {
      const std::uint32_t s2 = stats(ctx) + static_cast<std::uint32_t>(last--) * 6;
      set_successor(s, 0);
      swap_states(s, s2);
    } else if (order < max_order_) {
      set_successor(s, cut_off(successor(s), order + 1));
    } else {
      set_successor(s, 0);
    }
  }

  // The root keeps every state; other contexts shrink to last + 1 states.
  if (last != num_stats(ctx) && order != 0) {
    num_stats(ctx) = static_cast<std::uint8_t>(last);
    const std::uint32_t s = stats(ctx);
    if (last < 0) {
      free_units(s, units);
      special_free_unit(ctx);
      return 0;
    }
    if (last == 0) {
      flags(ctx) = static_cast<std::uint8_t>((flags(ctx) & 0x10) + high_flag(symbol(s)));
      copy_state(one_state(ctx), s);
      free_units(s, units);
      // Worked: (f + 11) >> 3 maps 1 to 1 and 37 to 6.
      freq(one_state(ctx)) = static_cast<std::uint8_t>((freq(one_state(ctx)) + 11u) >> 3);
    } else {
      // Counts are halved only when summ_freq exceeds 16 per kept state beyond the first.
      refresh(ctx, units, summ_freq(ctx) > 16u * static_cast<unsigned>(last));
    }
  }
  return ctx;
}

// Called when memory ran out while the model grew: undoes the half-made
// update, then restarts the model or cuts it down.
void Model::restore_model(std::uint32_t c1) {
  text_ = align_offset_;
  std::uint32_t c = max_context_;
  // Contexts from max_context_ down to c1 had the new symbol appended before the failure at c1;
  // decrementing num_stats removes it.
  for (; c != c1; c = suffix(c)) {
    if (--num_stats(c) == 0) {
      const std::uint32_t s = stats(c);
      flags(c) = static_cast<std::uint8_t>((flags(c) & 0x10) + high_flag(symbol(s)));
      copy_state(one_state(c), s);
      special_free_unit(s);
      freq(one_state(c)) = static_cast<std::uint8_t>((freq(one_state(c)) + 11u) >> 3);
    } else {
      // (num_stats + 3) >> 1 is the unit count before the decrement, so the right class is freed.
      refresh(c, (num_stats(c) + 3u) >> 1, 0);
    }
  }
  for (; c != min_context_; c = suffix(c)) {
    if (num_stats(c) == 0) {
      // f - (f >> 1) halves rounding up.
      freq(one_state(c)) = static_cast<std::uint8_t>(freq(one_state(c)) - (freq(one_state(c)) >> 1));
    } else {
      set_summ_freq(c, summ_freq(c) + 4u);
      if (summ_freq(c) > 128u + 4u * num_stats(c)) refresh(c, (num_stats(c) + 2u) >> 1, 1);
    }
  }

  // Restarts also when under half the memory is in use; otherwise cuts the tree from the root and
  // expands the text until at most three quarters is used.
  if (restore_ == Restore::kRestart || used_memory() < (size_ >> 1)) {
    restart_model();
  } else {
    while (suffix(max_context_) != 0) max_context_ = suffix(max_context_);
    do {
      cut_off(max_context_, 0);
      expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    // The next alloc_units_rare merges the blocks the cutting freed.
    glue_count_ = 0;
    order_fall_ = max_order_;
  }
}

// Climbs suffixes from c while each one's state for the symbol still points at up_branch,
// collecting those states; the first context pointing elsewhere is the base. Single-state contexts
// are then made from the base upward, each collected state linked to its new context. Returns the
// longest one, or 0 when memory runs out or the chain outgrows ps.
std::uint32_t Model::create_successors(bool skip, std::uint32_t s1, std::uint32_t c) {
  const std::uint32_t up_branch = successor(found_state_);
  std::array<std::uint32_t, kMaxOrder + 1> ps;
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  const std::uint8_t found_symbol = symbol(found_state_);
  while (suffix(c) != 0) {
    c = suffix(c);
    std::uint32_t s;
    // s1 is the first suffix's state for the symbol, already located by update_model.
    if (s1 != 0) {
      s = s1;
      s1 = 0;
    } else if (num_stats(c) != 0) {
      for (s = stats(c); symbol(s) != found_symbol; s += 6) {
      }
      if (freq(s) < kMaxFreq - 9) {
        ++freq(s);
        set_summ_freq(c, summ_freq(c) + 1u);
      }
    } else {
      s = one_state(c);
      // A single state rises only below 24 and only when its suffix is single-state too.
      freq(s) = static_cast<std::uint8_t>(freq(s) + ((num_stats(suffix(c)) == 0) & (freq(s) < 24)));
    }
    const std::uint32_t next = successor(s);
    if (next != up_branch) {
      c = next;
      // Only with skip can nothing be collected; the existing context is then the result.
      if (num_ps == 0) return c;
      break;
    }
    // The chain of contexts is never longer than the model's order.
    if (num_ps == ps.size()) return 0;
    ps[num_ps++] = s;
  }

  const std::uint8_t up_symbol = byte(up_branch);
  // up_branch is a text position: its byte becomes each new context's symbol and the next position
  // their successor.
  const std::uint32_t up_successor = up_branch + 1;
  const auto new_flags = static_cast<std::uint8_t>((found_symbol >= 0x40 ? 0x10 : 0) + high_flag(up_symbol));
  std::uint8_t up_freq;
  if (num_stats(c) == 0) {
    up_freq = freq(one_state(c));
  } else {
    std::uint32_t s = stats(c);
    while (symbol(s) != up_symbol) s += 6;
    const std::uint32_t cf = freq(s) - 1u;
    const std::uint32_t s0 = std::max<std::uint32_t>(summ_freq(c) - num_stats(c) - cf, 1);
    // Worked: count 5, summ_freq 20, num_stats 3 give cf 4 and s0 13; 8 <= 13 and 20 > 13, so
    // up_freq is 2. With cf 10 and s0 6 it is 1 + 19 / 6 = 4.
    up_freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
  }

  while (num_ps != 0) {
    const std::uint32_t c1 = alloc_context();
    // States already linked keep their new contexts; callers go on to restore_model.
    if (c1 == 0) return 0;
    num_stats(c1) = 0;
    flags(c1) = new_flags;
    symbol(one_state(c1)) = up_symbol;
    freq(one_state(c1)) = up_freq;
    set_successor(one_state(c1), up_successor);
    set_suffix(c1, c);
    set_successor(ps[--num_ps], c1);
    c = c1;
  }
  return c;
}

// Points the found state, and each suffix state for the symbol lacking a successor, at the current
// text position, raising order_fall_ each time. A successor found in the text is replaced by a
// chain from create_successors. Returns that successor, or the root when no suffix state had one.
std::uint32_t Model::reduce_order(std::uint32_t s1, std::uint32_t c) {
  std::uint32_t s = 0;
  const std::uint32_t c1 = c;
  const std::uint32_t up_branch = text_;
  const std::uint8_t found_symbol = symbol(found_state_);
  set_successor(found_state_, up_branch);
  ++order_fall_;

  for (;;) {
    if (s1 != 0) {
      c = suffix(c);
      s = s1;
      s1 = 0;
    } else {
      if (suffix(c) == 0) return c;
      c = suffix(c);
      if (num_stats(c) != 0) {
        s = stats(c);
        while (symbol(s) != found_symbol) s += 6;
        if (freq(s) < kMaxFreq - 9) {
          freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
          set_summ_freq(c, summ_freq(c) + 2u);
        }
      } else {
        s = one_state(c);
        freq(s) = static_cast<std::uint8_t>(freq(s) + (freq(s) < 32));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }

  // At or below up_branch means a text position, not a context.
  if (successor(s) <= up_branch) {
    const std::uint32_t saved = found_state_;
    // create_successors works from found_state_, so s takes its place for the call.
    found_state_ = s;
    set_successor(s, create_successors(false, 0, c));
    found_state_ = saved;
  }
  // order_fall_ 1 here means it was 0 on entry and nothing was relinked; the found state then
  // links straight to the result and the byte update_model just wrote is taken back.
  if (order_fall_ == 1 && c1 == max_context_) {
    set_successor(found_state_, successor(s));
    --text_;
  }
  return successor(s);
}

// Bumps the symbol in min_context_'s suffix, finds or makes the successor context, then appends a
// state to each context from max_context_ down to, not including, min_context_. An allocation
// failure or the text reaching the units area goes to restore_model.
void Model::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  const unsigned f_freq = freq(found_state_);
  const std::uint8_t f_symbol = symbol(found_state_);
  std::uint32_t s = 0;

  // A state that now matches or beats its predecessor moves one place forward.
  if (f_freq < kMaxFreq / 4 && suffix(min_context_) != 0) {
    const std::uint32_t c = suffix(min_context_);
    if (num_stats(c) == 0) {
      s = one_state(c);
      if (freq(s) < 32) ++freq(s);
    } else {
      s = stats(c);
      if (symbol(s) != f_symbol) {
        do s += 6;
        while (symbol(s) != f_symbol);
        if (freq(s) >= freq(s - 6)) {
          swap_states(s, s - 6);
          s -= 6;
        }
      }
      if (freq(s) < kMaxFreq - 9) {
        freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
        set_summ_freq(c, summ_freq(c) + 2u);
      }
    }
  }

  std::uint32_t c = max_context_;
  // At full order with a known successor only the context chain is made; no text is written.
  if (order_fall_ == 0 && f_successor != 0) {
    const std::uint32_t cs = create_successors(true, s, min_context_);
    if (cs == 0) {
      set_successor(found_state_, 0);
      restore_model(c);
    } else {
      set_successor(found_state_, cs);
      max_context_ = cs;
    }
    return;
  }

  // new_successor, the position after the written byte, is where new states point unless
  // order_fall_ reaches 0.
  byte(text_++) = f_symbol;
  std::uint32_t new_successor = text_;
  if (text_ >= units_start_) {
    restore_model(c);
    return;
  }

  if (f_successor == 0) {
    const std::uint32_t cs = reduce_order(s, min_context_);
    if (cs == 0) {
      restore_model(c);
      return;
    }
    f_successor = cs;
  } else if (f_successor < units_start_) {
    const std::uint32_t cs = create_successors(false, s, min_context_);
    if (cs == 0) {
      restore_model(c);
      return;
    }
    f_successor = cs;
  }

  if (--order_fall_ == 0) {
    new_successor = f_successor;
    // The byte is taken back unless max_context_ is min_context_.
    text_ -= (max_context_ != min_context_);
  }

  const unsigned ns = num_stats(min_context_);
  const std::uint32_t s0 = summ_freq(min_context_) - ns - f_freq;
  const std::uint8_t flag = static_cast<std::uint8_t>(high_flag(f_symbol));

  for (; c != min_context_; c = suffix(c)) {
    const unsigned ns1 = num_stats(c);
    if (ns1 != 0) {
      // Odd num_stats means the array fills its units exactly. Worked: num_stats 3 fills 2 units;
      // classes of 2 and 3 differ, so a 3-unit block replaces it. With num_stats 9, 5 units sit in
      // the 6-unit class and nothing moves.
      if ((ns1 & 1) != 0) {
        // The state array is full: it grows by one unit.
        const unsigned old_units = (ns1 + 1) >> 1;
        const unsigned i = u2i(old_units);
        if (i != u2i(old_units + 1)) {
          const std::uint32_t grown = alloc_units(i + 1);
          if (grown == 0) {
            restore_model(c);
            return;
          }
          const std::uint32_t old = stats(c);
          copy_units(grown, old, old_units);
          insert_node(old, i);
          set_stats(c, grown);
        }
      }
      // One extra escape count when 3 * num_stats + 1 < ns.
      set_summ_freq(c, summ_freq(c) + (3 * ns1 + 1 < ns));
    } else {
      const std::uint32_t s2 = alloc_units(0);
      if (s2 == 0) {
        restore_model(c);
        return;
      }
      copy_state(s2, one_state(c));
      set_stats(c, s2);
      // Doubled while under 30, otherwise set to 120.
      if (freq(s2) < kMaxFreq / 4 - 1)
        freq(s2) = static_cast<std::uint8_t>(freq(s2) << 1);
      else
        freq(s2) = kMaxFreq - 4;
      // init_esc_ comes from the latest binary miss in decode_symbol.
      set_summ_freq(c, freq(s2) + init_esc_ + (ns > 2));
    }
    std::uint32_t cf = 2 * f_freq * (summ_freq(c) + 6u);
    const std::uint32_t sf = s0 + summ_freq(c);
    if (cf < 6 * sf) {
      // Worked: f_freq 1, summ_freq 10, s0 30 give cf 32 and sf 40; 32 < 240, so the count is 1
      // and summ_freq grows by 4. Large ratios give 4 to 7, added to summ_freq.
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      set_summ_freq(c, summ_freq(c) + 4u);
    } else {
      cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
      set_summ_freq(c, summ_freq(c) + cf);
    }
    const std::uint32_t added = stats(c) + (ns1 + 1) * 6;
    set_successor(added, new_successor);
    symbol(added) = f_symbol;
    freq(added) = static_cast<std::uint8_t>(cf);
    flags(c) |= flag;
    num_stats(c) = static_cast<std::uint8_t>(ns1 + 1);
  }
  // f_successor becomes both the longest and the current context.
  max_context_ = min_context_ = f_successor;
}

// Halves the frequencies of the current context, keeping the states sorted
// by frequency and dropping those that fall to zero.
void Model::rescale() {
  // The found state moves to the front, shifting those before it back one place.
  const std::uint32_t first = stats(min_context_);
  std::uint32_t s = found_state_;
  {
    const StateBytes found = load_state(s);
    for (; s != first; s -= 6) copy_state(s, s - 6);
    store_state(s, found);
  }
  unsigned esc_freq = summ_freq(min_context_) - freq(s);
  freq(s) = static_cast<std::uint8_t>(freq(s) + 4);
  // Halving rounds up while order_fall_ is nonzero, down at full order, where 1 becomes 0.
  const unsigned adder = order_fall_ != 0;
  freq(s) = static_cast<std::uint8_t>((freq(s) + adder) >> 1);
  unsigned sum_freq = freq(s);

  unsigned i = num_stats(min_context_);
  do {
    s += 6;
    esc_freq -= freq(s);
    freq(s) = static_cast<std::uint8_t>((freq(s) + adder) >> 1);
    sum_freq += freq(s);
    // Insertion sort keeps counts descending; moving[1] is the count, byte 0 the symbol.
    if (freq(s) > freq(s - 6)) {
      const StateBytes moving = load_state(s);
      std::uint32_t s1 = s;
      do {
        copy_state(s1, s1 - 6);
        s1 -= 6;
      } while (s1 != first && moving[1] > freq(s1 - 6));
      store_state(s1, moving);
    }
  } while (--i);

  // Zeros sort to the end, so only the tail is checked; their number joins the escape count.
  if (freq(s) == 0) {
    const unsigned old_num_stats = num_stats(min_context_);
    i = 0;
    do {
      ++i;
      s -= 6;
    } while (freq(s) == 0);
    esc_freq += i;
    num_stats(min_context_) = static_cast<std::uint8_t>(old_num_stats - i);
    if (num_stats(min_context_) == 0) {
      StateBytes tmp = load_state(first);
      // Worked: f 10, esc 5 give 24 / 5 = 4, capped at 41.
      tmp[1] = static_cast<std::uint8_t>(std::min((2u * tmp[1] + esc_freq - 1) / esc_freq, kMaxFreq / 3));
      insert_node(first, u2i((old_num_stats + 2) >> 1));
      flags(min_context_) = static_cast<std::uint8_t>((flags(min_context_) & 0x10) + high_flag(tmp[0]));
      found_state_ = one_state(min_context_);
      store_state(found_state_, tmp);
      return;
    }
    const unsigned n0 = (old_num_stats + 2) >> 1;
    const unsigned n1 = (num_stats(min_context_) + 2u) >> 1;
    // shrink_units may move the array, so stats is reread below.
    if (n0 != n1) set_stats(min_context_, shrink_units(first, n0, n1));
    unsigned high = 0;
    s = stats(min_context_);
    for (unsigned k = 0; k <= num_stats(min_context_); ++k) high |= high_flag(symbol(s + k * 6));
    flags(min_context_) = static_cast<std::uint8_t>((flags(min_context_) & ~0x08u) | high);
  }
  // The escape count is halved rounding up.
  set_summ_freq(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
  flags(min_context_) |= 0x04;
  found_state_ = stats(min_context_);
}

// Picks the SEE cell by state count and by summ_freq over 11 per state, the suffix-plus-masked
// test and the flag bits; takes r = summ >> shift off its summ and returns r, or 1 for 0. Worked:
// summ 56, shift 3 give 7, leaving 49.
Model::See* Model::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
  const unsigned ns = num_stats(min_context_);
  if (ns == 0xFF) {
    esc_freq = 1;
    return &dummy_see_;
  }
  See* see = &see_[kTables.ns_to_index[ns + 2] - 3]
                  [(summ_freq(min_context_) > 11 * (ns + 1)) + 2 * (2 * ns < num_stats(suffix(min_context_)) + num_masked) +
                   flags(min_context_)];
  const unsigned r = see->summ >> see->shift;
  see->summ = static_cast<std::uint16_t>(see->summ - r);
  esc_freq = r + (r == 0);
  return see;
}

void Model::next_context() {
  const std::uint32_t c = successor(found_state_);
  // At full order with a real context as successor, decoding moves there without any update.
  if (order_fall_ == 0 && c >= units_start_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Model::update1() {
  std::uint32_t s = found_state_;
  freq(s) = static_cast<std::uint8_t>(freq(s) + 4);
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  // Only after a swap is the count checked against kMaxFreq.
  if (freq(s) > freq(s - 6)) {
    swap_states(s, s - 6);
    found_state_ = s -= 6;
    if (freq(s) > kMaxFreq) rescale();
  }
  next_context();
}

void Model::update1_0() {
  // Worked: count 60 in summ_freq 100 sets prev_success_, since 120 >= 100.
  prev_success_ = 2u * freq(found_state_) >= summ_freq(min_context_);
  run_length_ += static_cast<std::int32_t>(prev_success_);
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  next_context();
}

void Model::update_bin() {
  // Capped at 196.
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + (freq(found_state_) < 196));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Model::update2() {
  set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
  freq(found_state_) = static_cast<std::uint8_t>(freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  // After an escape the run resets and update_model adds the symbol to the contexts escaped from.
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

// --- the range decoder ----------------------------------------------------------

void Model::decode(std::uint32_t start, std::uint32_t size) {
  // range_ must already be divided by the total, so start and size, in count units, scale it back;
  // code_ stays relative to low_.
  start *= range_;
  low_ += start;
  code_ -= start;
  range_ *= size;
  for (;;) {
    // Shifts in bytes while the top bytes of low_ and low_ + range_ agree; if they differ but
    // range_ is below kBot, range_ is cut to end at the next multiple of kBot.
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBot) break;
      range_ = (0 - low_) & (kBot - 1);
    }
    code_ = (code_ << 8) | input_->next();
    range_ <<= 8;
    low_ <<= 8;
  }
}

int Model::decode_symbol() {
  // Filled only on an escape, before the escape loop reads it.
  std::uint8_t masked[256];  // nonzero: the symbol is still a candidate
  if (num_stats(min_context_) != 0) {
    std::uint32_t s = stats(min_context_);
    const unsigned total = summ_freq(min_context_);
    // A zero total or a range too small to divide counts as corrupt data.
    if (total == 0 || range_ / total == 0) return kDataError;
    const std::uint32_t count = threshold(total);
    std::uint32_t hi_cnt = freq(s);
    if (count < hi_cnt) {
      decode(0, freq(s));
      found_state_ = s;
      const std::uint8_t sym = symbol(s);
      update1_0();
      return sym;
    }
    prev_success_ = 0;
    unsigned i = num_stats(min_context_);
    do {
      s += 6;
      hi_cnt += freq(s);
      if (hi_cnt > count) {
        decode(hi_cnt - freq(s), freq(s));
        found_state_ = s;
        const std::uint8_t sym = symbol(s);
        update1();
        return sym;
      }
    } while (--i);
    // count in [hi_cnt, total) is an escape; past it, corrupt.
    if (count >= total) return kDataError;
    decode(hi_cnt, total - hi_cnt);
    std::memset(masked, 1, sizeof masked);
    const std::uint32_t first = stats(min_context_);
    for (std::uint32_t t = first; t <= s; t += 6) masked[symbol(t)] = 0;
  } else {
    const std::uint32_t one = one_state(min_context_);
    // Column: the suffix's count group, prev_success_, the flag bits, and 0x20 while run_length_
    // is negative.
    std::uint16_t& prob =
        bin_summ_[kTables.ns_to_index[freq(one) - 1]]
                 [kTables.ns_to_bs_index[num_stats(suffix(min_context_))] + prev_success_ + flags(min_context_) +
                  ((run_length_ >> 26) & 0x20)];
    range_ >>= 14;
    if (code_ / range_ < prob) {
      decode(0, prob);
      // Worked: prob 8192 gains 64 on a hit and loses 64 on a miss.
      prob = static_cast<std::uint16_t>(prob + (1 << kIntBits) - ((prob + 32) >> kPeriodBits));
      found_state_ = one;
      const std::uint8_t sym = symbol(one);
      update_bin();
      return sym;
    }
    decode(prob, kBinScale - prob);
    prob = static_cast<std::uint16_t>(prob - ((prob + 32) >> kPeriodBits));
    init_esc_ = kExpEscape[prob >> 10];
    std::memset(masked, 1, sizeof masked);
    masked[symbol(one)] = 0;
    prev_success_ = 0;
  }

  for (;;) {
    std::uint32_t ps[256];
    const unsigned num_masked = num_stats(min_context_);
    do {
      ++order_fall_;
      // Each step down raises order_fall_; a suffix whose num_stats equals the masked count is
      // skipped, and a step past the root returns kEndMark.
      if (suffix(min_context_) == 0) return kEndMark;
      min_context_ = suffix(min_context_);
    } while (num_stats(min_context_) == num_masked);

    std::uint32_t hi_cnt = 0;
    std::uint32_t s = stats(min_context_);
    const unsigned num = num_stats(min_context_) - num_masked;
    unsigned n = 0;
    // Collects exactly the num unmasked states, summing their counts in hi_cnt.
    while (n != num) {
      if (masked[symbol(s)]) {
        hi_cnt += freq(s);
        ps[n++] = s;
      }
      s += 6;
    }

    std::uint32_t freq_sum;
    See* see = make_esc_freq(num_masked, freq_sum);
    freq_sum += hi_cnt;
    if (range_ / freq_sum == 0) return kDataError;
    const std::uint32_t count = threshold(freq_sum);

    if (count < hi_cnt) {
      unsigned k = 0;
      hi_cnt = 0;
      while ((hi_cnt += freq(ps[k])) <= count) ++k;
      s = ps[k];
      decode(hi_cnt - freq(s), freq(s));
      // On a hit, each time count runs out summ doubles and shift grows up to kPeriodBits; count
      // restarts at 3 << old shift.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<std::uint16_t>(see->summ << 1);
        see->count = static_cast<std::uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const std::uint8_t sym = symbol(s);
      update2();
      return sym;
    }
    if (count >= freq_sum) return kDataError;
    decode(hi_cnt, freq_sum - hi_cnt);
    // The escape raises the cell's later estimates; the states just passed are masked for the next
    // suffix.
    see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
    for (unsigned k = 0; k < n; ++k) masked[symbol(ps[k])] = 0;
  }
}

}  // namespace zipread::ppmd
