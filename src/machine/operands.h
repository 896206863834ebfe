// Helpers shared by the instruction handlers: operand bytes at the
// instruction position, element table access and partner links, each checked
// so that no image can make a handler reach outside the machine's own memory.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/machine.h"
#include "machine/regs.h"

namespace rf2 {

// True when the link `l` is not `guess`. On x86-64 the compare is opaque to
// the compiler, which therefore cannot take the loaded link for the guess
// where the two are equal: the guess, worked out without waiting for the
// load, goes on to the next turn's addresses and compares.
RF2_INLINE bool link_differs(const Ref& l, Ref guess) {
#if defined(__x86_64__) && defined(__GNUC__)
  bool differs;
  asm("cmpl %2, %1" : "=@ccne"(differs) : "m"(l), "r"(guess));
  return differs;
#else
  return l != guess;
#endif
}

// The byte i positions after the opcode byte. Dispatch has checked that the
// fixed operands lie inside the image; variable parts are checked by
// need_bytes.
template <class M>
RF2_INLINE uint8_t operand(const M& m, int i) {
  const uint8_t* at = m.buffer + ip_of(m);
  return at[i];
}

// A signed 16-bit little-endian operand, sign-extended: one load of both bytes.
template <class M>
RF2_INLINE int32_t operand_i16(const M& m, int i) {
  const uint8_t* at = m.buffer + ip_of(m) + i;
  uint16_t v;
  std::memcpy(&v, at, 2);
  if constexpr (std::endian::native == std::endian::big) v = uint16_t(v >> 8 | v << 8);
  return int16_t(v);
}

// Fails with a fault unless the instruction's `length` bytes lie in the image.
template <class M>
RF2_INLINE Status need_bytes(M& m, int32_t length) {
  if (ip_of(m) + length > image_length_of(m)) [[unlikely]]
    return raise_fault(m, FaultKind::Truncated, m.buffer[ip_of(m)]);
  return Go;
}

// Room for a record of `size` entries at the table top.
template <class M>
RF2_INLINE Status need_entries(M& m, int32_t size) {
  if (m.table_top > kTableEntries - size) [[unlikely]]
    return raise_fault(m, FaultKind::TableFull);
  return Go;
}

// The same for a handler that may know the table top (Known): where it
// does, the room is known too, and nothing is checked.
template <int32_t kSize, Known K, class M>
RF2_INLINE Status need_room(M& m) {
  if constexpr (K.top >= 0) {
    static_assert(K.top + kSize <= kTableEntries, "the known table top leaves room");
    return Go;
  } else {
    return need_entries(m, kSize);
  }
}

// The table top, as a handler that may know it (Known) reads it.
template <Known K, class M>
RF2_INLINE int32_t table_top_of(const M& m) {
  if constexpr (K.top >= 0)
    return K.top;
  else
    return m.table_top;
}

// An index operand that names no entry of the table.
template <class M>
RF2_INLINE Status check_index(M& m, int32_t k) {
  if (uint32_t(k) >= uint32_t(kTableEntries)) [[unlikely]]
    return raise_fault(m, FaultKind::TableIndex, k);
  return Go;
}

// The fault of an index operand that names no recorded entry: outside the
// table, or at or above the table top, where only what an earlier step or
// an abandoned alternative left behind is found.
RF2_COLD_CALL void record_entry_fault(Machine& m, int32_t k, int32_t span);
inline Status entry_fault(Machine& m, int32_t k, int32_t span) {
  record_entry_fault(m, k, span);
  return Fault;
}
inline Status entry_fault(Regs& r, int32_t k, int32_t span) {
  r.store();
  return entry_fault(r.machine, k, span);
}

// Every read of an element table entry by an index operand goes through
// here. `span` is 1 for a single entry k, 2 for the pair whose second entry
// is k (entries k - 1 and k). One compare: the table top never exceeds the
// table, so an index below the top is also inside the table.
template <class M>
RF2_INLINE Status check_entry(M& m, int32_t k, int32_t span = 1) {
  if (uint32_t(k - (span - 1)) >= uint32_t(m.table_top - (span - 1))) [[unlikely]]
    return entry_fault(m, k, span);
  return Go;
}

// True when an entry's value is no element: null, or a saved position
// (kSavedPosition); one test of the sign.
RF2_INLINE bool no_element(Ref r) { return int32_t(r) < 0; }

// The fault of entry k, whose value r is no element where the instruction
// needs one: null, or a saved position, which only transplant expression
// may take.
template <class M>
RF2_INLINE Status not_element(M& m, Ref r, int32_t k) {
  if (r == NIL) return raise_fault(m, FaultKind::EmptyEntry, k);
  return raise_fault(m, FaultKind::SavedPositionRead, operand(m, 0));
}

// The first entry of a pair, null for an empty expression: a fault when it
// holds a saved position.
template <class M>
RF2_INLINE Status check_first(M& m, Ref first, int32_t k) {
  if (first != NIL && no_element(first)) [[unlikely]]
    return not_element(m, first, k);
  return Go;
}

// The element held in entry k; a fault when k names no recorded entry or
// the entry holds null or a saved position.
template <class M>
RF2_INLINE Status entry_element(M& m, int32_t k, Ref& out) {
  if (Status s = check_entry(m, k)) return s;
  Ref r = m.table[k];
  if (no_element(r)) [[unlikely]]
    return not_element(m, r, k);
  out = r;
  return Go;
}

// The partner named by a bracket's info word.
template <class M>
RF2_INLINE Status partner(M& m, Ref bracket, Ref& out) {
  Ref p = m.at(bracket).info;
  if (!m.valid(p)) [[unlikely]]
    return raise_fault(m, FaultKind::BadLink, int32_t(p));
  out = p;
  return Go;
}

// The partner of a real left bracket; any other odd tag is a fault.
template <class M>
RF2_INLINE Status left_partner(M& m, Ref e, Ref& out) {
  if (m.at(e).tag != TAG_LPAR) [[unlikely]]
    return raise_fault(m, FaultKind::NotLeftBracket, m.at(e).tag);
  return partner(m, e, out);
}

RF2_INLINE bool is_symbol(const Link& e) { return (e.tag & 1) == 0; }

// The tag and the head flag of an element in one load: the tag in the low
// byte, so that a plain symbol of tag `tag` reads as `tag` itself.
static_assert(offsetof(Link, head) == offsetof(Link, tag) + 1);
RF2_INLINE uint32_t tag_and_head(const Link& l) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t w;
    std::memcpy(&w, &l.tag, sizeof w);
    return w;
  } else {
    return uint32_t(l.tag) | uint32_t(l.head) << 8;
  }
}

// Bounds a walk along the links: a range never holds a list head and never
// more elements than list memory. Returns false once the walk has left any
// range that a well-formed image could describe.
struct Walk {
  template <class M>
  explicit Walk(const M& m) : budget(element_top(m)) {}
  template <class M>
  [[gnu::always_inline]] bool step(const M& m, Ref e) {
    return !m.at(e).head && budget-- != 0;
  }
  // Adds the elements passed so far to the work of the step (kStepWork):
  // for the walks that backtracking repeats.
  template <class M>
  [[gnu::always_inline]] void charge(M& m) const {
    machine_of(m).work += element_top(m) - budget;
  }
  uint64_t budget;
};

}  // namespace rf2
