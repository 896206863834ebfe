#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "machine/machine.h"

namespace rf2 {

Machine::Machine() {
  std::fill(std::begin(table), std::end(table), NIL);
  std::memset(stack, 0, sizeof stack);
  std::memset(buffer, 0, sizeof buffer);
  std::memset(line_area, 0, sizeof line_area);
}

// The file table, when there is one, closes its files as it is destroyed.
Machine::~Machine() {
  if (mem) munmap(mem, mem_reserved);
}

static uint32_t default_bound() {
  // Half the physical memory, so that reaching the bound is a completion code
  // and never an out-of-memory kill.
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t half = (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) / 2 : 0;
  uint64_t elems = half / sizeof(Link);
  if (elems == 0 || elems > kDefaultElementBound) elems = kDefaultElementBound;
  if (elems < (1u << 20)) elems = 1u << 20;
  return static_cast<uint32_t>(elems);
}

static void chain_in_order(Machine& m, Ref first, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    Link& e = m.mem[first + i];
    e.prev = first + i - 1;
    e.next = first + i + 1;
    e.tag = 0;
    e.info = 0;
    e.head = 0;
    e.cell_slot = 0;
  }
}

// Address space for `bytes`, not backed until touched; null when refused.
static void* reserve(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

static bool headroom_left() {
  void* p = reserve(kAddressHeadroom);
  if (p) munmap(p, kAddressHeadroom);
  return p != nullptr;
}

// Reserves list memory for `bound` elements, or for as many as the address
// space allows, halving down to `least`; a reduced reservation must leave
// the headroom free, unless it is `least` itself. The bound of list memory
// is then the number reserved. False when not even `least` fits.
static bool reserve_list_memory(Machine& m, uint32_t bound, uint32_t least) {
  for (uint32_t want = bound;; want = want / 2 > least ? want / 2 : least) {
    size_t bytes = size_t(want) * sizeof(Link);
    void* p = reserve(bytes);
    if (p && (want == bound || want == least || headroom_left())) {
      m.mem = static_cast<Link*>(p);
      m.mem_reserved = bytes;
      m.mem_bound = want;
      return true;
    }
    if (p) munmap(p, bytes);
    if (want == least) return false;
  }
}

bool set_up_list_memory(Machine& m, uint32_t n, uint32_t bound) {
  // A bound asked for (--memory-limit) lowers the default, never raises it.
  if (bound == 0 || bound > default_bound()) bound = default_bound();
  // A value lengthened once per element never reaches kNotOpen.
  if (bound >= kNotOpen) bound = kNotOpen - 1;
  uint32_t first_block = n + kFixedHeads;
  if (bound < first_block) return false;
  if (!reserve_list_memory(m, bound, first_block)) return false;
  m.mem_top = first_block;
  m.element_count = static_cast<int32_t>(first_block);
  m.next_activation = NIL;
  m.steps = 0;
  m.completion = NormalEnd;
  m.trace_switch = -1;

  for (Ref h = VIEW_FIELD; h <= CELL_CHAIN; ++h) {
    Link& e = m.mem[h];
    e.prev = e.next = h;
    e.info = 0;
    e.tag = 0;
    e.head = 1;
  }
  m.mem[CELL_CHAIN].info = VIEW_FIELD;
  if (n > 0) {
    chain_in_order(m, kFixedHeads, n);
    m.mem[kFixedHeads].prev = FREE_LIST;
    m.mem[kFixedHeads + n - 1].next = FREE_LIST;
    m.mem[FREE_LIST].next = kFixedHeads;
    m.mem[FREE_LIST].prev = kFixedHeads + n - 1;
  }
  m.cursor = FREE_LIST;
  return true;
}

// Allocates n new elements and links them, in ascending order, in after
// `after`, a free list element or its head.
static bool link_new_block(Machine& m, Ref after, uint32_t n) {
  // mem_top never passes mem_bound, so the room left cannot wrap around.
  if (n == 0 || n > m.mem_bound - m.mem_top) return false;
  Ref first = m.mem_top;
  m.mem_top += n;
  m.element_count += static_cast<int32_t>(n);
  chain_in_order(m, first, n);
  Ref last = first + n - 1;
  Ref before_next = m.mem[after].next;
  m.mem[after].next = first;
  m.mem[first].prev = after;
  m.mem[last].next = before_next;
  m.mem[before_next].prev = last;
  return true;
}

bool extend_free_list(Machine& m, uint32_t n) {
  return link_new_block(m, m.mem[FREE_LIST].prev, n);
}

bool extend_free_list_front(Machine& m, uint32_t n) { return link_new_block(m, FREE_LIST, n); }

namespace {

// What mark_free_list found: the free list's elements a bit each, and its
// runs of neighbouring elements in list order (each element's successor
// e + 1), which stay linked inside as they are.
thread_local std::vector<uint64_t> free_bits;
thread_local std::vector<NeighbourRun> free_runs;

// The previous and next links of an element, read as one word, and the
// word of an element x inside a run of neighbours (links x - 1 and x + 1).
static_assert(offsetof(Link, next) == offsetof(Link, prev) + 4);
inline uint64_t links_of(const Link& e) {
  uint64_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(&e) + offsetof(Link, prev), 8);
  if constexpr (std::endian::native == std::endian::big) w = w << 32 | w >> 32;
  return w;
}
constexpr uint64_t inner_links(Ref x) {
  return uint64_t(uint32_t(x - 1)) | uint64_t(uint32_t(x + 1)) << 32;
}

// True when no element of lo..hi is marked; with `mark`, they are marked.
bool unmarked(Ref lo, Ref hi, bool mark) {
  for (Ref w = lo / 64; w <= hi / 64; ++w) {
    uint64_t from = w == lo / 64 ? ~uint64_t(0) << (lo % 64) : ~uint64_t(0);
    uint64_t to = w == hi / 64 ? ~uint64_t(0) >> (63 - hi % 64) : ~uint64_t(0);
    if ((free_bits[w] & from & to) != 0) return false;
    if (mark) free_bits[w] |= from & to;
  }
  return true;
}

}  // namespace

bool mark_free_list(Machine& m, uint64_t& walked) {
  Link* mem = m.mem;
  const Ref top = m.mem_top;
  if (m.cursor != FREE_LIST) return false;
  free_bits.assign(top / 64 + 1, 0);
  free_runs.clear();
  walked = 0;
  // Each element is the previous link of its successor, so that the walk
  // meets no element twice before it is back at the head: it takes at most
  // as many turns as list memory has elements.
  Ref before = FREE_LIST;
  for (Ref e = mem[FREE_LIST].next; e != FREE_LIST; before = e, e = mem[e].next) {
    if (e >= top || mem[e].head || mem[e].prev != before) return false;
    // A run goes on while the successor is the memory neighbour: e + 1, no
    // list head, whose previous link is e. Inside a run an element's two
    // links are e - 1 and e + 1, tested as one word; its turns read the
    // links without waiting for them.
    const Ref lo = e;
    if (mem[e].next == e + 1) {
      const Link* p = mem + e + 1;
      const Link* const last = mem + top - 1;  // its successor would be the top
      uint64_t links = inner_links(e + 1);
      while (p < last && links_of(*p) == links && !p->head) {
        ++p;
        links += inner_links(3) - inner_links(2);  // each link one more
      }
      const Ref x = Ref(p - mem);
      // The successor of x - 1 is x; x is the last of the run when it is
      // one of its elements.
      e = x < top && !mem[x].head && mem[x].prev == x - 1 ? x : x - 1;
    }
    if (!unmarked(lo, e, true)) return false;
    free_runs.push_back({lo, e});
    walked += e - lo + 1;
  }
  return mem[FREE_LIST].prev == before;
}

bool outside_free_list(const NeighbourRun* runs, int n) {
  for (int r = 0; r < n; ++r)
    if (!unmarked(runs[r].lo, runs[r].hi, false)) return false;
  return true;
}

void arrange_free_list(Machine& m, const NeighbourRun* runs, int n) {
  struct Run {
    uint32_t first, last;  // pieces
    uint32_t length;       // elements
  };
  static thread_local std::vector<Run> whole;
  std::vector<NeighbourRun>& pieces = free_runs;
  Link* mem = m.mem;
  pieces.insert(pieces.end(), runs, runs + n);
  // Sorted by insertion: an arranged list is already in memory order but
  // for its first and last runs, so few pieces move far. Past a bound on
  // the moves, the sort of the library takes over.
  size_t moves = 16 * pieces.size();
  for (size_t p = 1; p < pieces.size() && moves > 0; ++p) {
    NeighbourRun x = pieces[p];
    size_t q = p;
    for (; q > 0 && pieces[q - 1].lo > x.lo && moves > 0; --q, --moves) pieces[q] = pieces[q - 1];
    pieces[q] = x;
  }
  if (moves == 0)
    std::sort(pieces.begin(), pieces.end(),
              [](const NeighbourRun& x, const NeighbourRun& y) { return x.lo < y.lo; });
  // Pieces that meet in memory make one run.
  whole.clear();
  for (uint32_t p = 0; p < pieces.size(); ++p) {
    uint32_t length = pieces[p].hi - pieces[p].lo + 1;
    if (p > 0 && pieces[p - 1].hi + 1 == pieces[p].lo) {
      whole.back().last = p;
      whole.back().length += length;
    } else {
      whole.push_back({p, p, length});
    }
  }
  size_t longest = 0, next = whole.size();
  for (size_t r = 1; r < whole.size(); ++r) {
    if (whole[r].length > whole[longest].length) {
      next = longest;
      longest = r;
    } else if (next == whole.size() || whole[r].length > whole[next].length) {
      next = r;
    }
  }
  // Only the ends of the pieces are linked anew.
  Ref before = FREE_LIST;
  auto link_run = [&](const Run& r) {
    for (uint32_t p = r.first; p <= r.last; ++p) {
      mem[before].next = pieces[p].lo;
      mem[pieces[p].lo].prev = before;
      before = pieces[p].hi;
    }
  };
  if (!whole.empty()) link_run(whole[longest]);
  for (size_t r = 0; r < whole.size(); ++r)
    if (r != longest && r != next) link_run(whole[r]);
  if (next < whole.size()) link_run(whole[next]);
  mem[before].next = FREE_LIST;
  mem[FREE_LIST].prev = before;
}

RF2_COLD_CALL void extend_after_cursor(Machine& m) { extend_free_list(m, kExtension); }

RF2_COLD_CALL void record_fault(Machine& m, FaultKind kind, int32_t arg) {
  if (m.fault == FaultKind::None) {
    m.fault = kind;
    m.fault_arg = arg;
    m.fault_offset = ip_of(m);
  }
}

// Entries k - span + 1 to k were to be read: an index outside the table is
// named first, else the lowest entry at or above the table top.
RF2_COLD_CALL void record_entry_fault(Machine& m, int32_t k, int32_t span) {
  int32_t first = k - (span - 1);
  if (first < 0) return record_fault(m, FaultKind::TableIndex, first);
  if (k >= kTableEntries) return record_fault(m, FaultKind::TableIndex, k);
  record_fault(m, FaultKind::StaleEntry, first > m.table_top ? first : m.table_top);
}

}  // namespace rf2
