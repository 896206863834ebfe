// List memory: the layout of the initial block, extension of the free list,
// the bound past which extension fails, and the free list arranged in runs
// of neighbouring elements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "startup/startup.h"

namespace rf2 {
namespace {

// The free list from the head's next on, checking that every prev link
// mirrors the next link before it.
std::vector<Ref> free_list(const Machine& m) {
  std::vector<Ref> order;
  Ref before = FREE_LIST;
  for (Ref e = m.next(FREE_LIST); e != FREE_LIST; e = m.next(e)) {
    EXPECT_EQ(m.prev(e), before) << "prev link of element " << e;
    if (order.size() > m.mem_top) break;  // a cycle that misses the head
    order.push_back(e);
    before = e;
  }
  EXPECT_EQ(m.prev(FREE_LIST), before) << "the free list head's prev";
  return order;
}

std::vector<Ref> ascending(Ref from, Ref to) {
  std::vector<Ref> v;
  for (Ref r = from; r <= to; ++r) v.push_back(r);
  return v;
}

TEST(ListMemory, SetUpLaysOutTheHeadsAndTheFreeList) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, kInitialFree));
  EXPECT_EQ(m->element_count, 1024);
  for (Ref h : {VIEW_FIELD, BURROW, CELL_CHAIN}) {
    EXPECT_EQ(m->next(h), h) << "head " << h;
    EXPECT_EQ(m->prev(h), h) << "head " << h;
  }
  for (Ref h : {VIEW_FIELD, FREE_LIST, BURROW, CELL_CHAIN}) EXPECT_TRUE(m->at(h).head) << h;
  EXPECT_EQ(m->at(CELL_CHAIN).info, VIEW_FIELD);
  // 1020 elements in ascending order from element 4: the first element
  // taken is the fifth of the block, and no head is ever free.
  EXPECT_EQ(free_list(*m), ascending(4, 1023));
  EXPECT_EQ(m->cursor, FREE_LIST);
  EXPECT_EQ(m->next_activation, NIL);
  EXPECT_EQ(m->steps, 0);
  EXPECT_EQ(m->completion, 0);
  EXPECT_EQ(m->trace_switch, -1);
}

TEST(ListMemory, TakingPastTheFreeListExtendsItAfterTheCursor) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, kInitialFree));
  for (int i = 0; i < 1020; ++i) ASSERT_TRUE(take_element(*m));
  EXPECT_EQ(m->cursor, 1023u);
  EXPECT_EQ(m->element_count, 1024) << "the whole free list is used, nothing extended yet";
  ASSERT_TRUE(take_element(*m));
  EXPECT_EQ(m->element_count, 2048);
  EXPECT_EQ(m->cursor, 1024u) << "the new block follows the cursor directly";
  // The part already taken keeps its place in the chain.
  EXPECT_EQ(m->next(FREE_LIST), 4u);
  EXPECT_EQ(m->next(1023), 1024u);
  EXPECT_EQ(m->prev(1024), 1023u);
  EXPECT_EQ(free_list(*m), ascending(4, 2047));
}

TEST(ListMemory, ExtensionAppendsAfterTheLastFreeElement) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, kInitialFree));
  // Move element 4 to the end: the last free element is no longer the
  // highest one.
  unlink_range(*m, 4, 4);
  link_after(*m, m->prev(FREE_LIST), 4, 4);
  ASSERT_TRUE(extend_free_list(*m, kExtension));
  EXPECT_EQ(m->element_count, 2048);
  std::vector<Ref> expected = ascending(5, 1023);
  expected.push_back(4);
  for (Ref r = 1024; r < 2048; ++r) expected.push_back(r);
  EXPECT_EQ(free_list(*m), expected);
}

TEST(ListMemory, ExtensionPastTheBoundChangesNothing) {
  struct Row {
    uint32_t bound;
    int extensions;  // that succeed before the first failure
  };
  for (Row row : {Row{1024, 0}, Row{2048, 1}, Row{3000, 1}, Row{3072, 2}}) {
    SCOPED_TRACE("bound " + std::to_string(row.bound));
    auto m = std::make_unique<Machine>();
    ASSERT_TRUE(set_up_list_memory(*m, kInitialFree, row.bound));
    for (int i = 0; i < row.extensions; ++i) ASSERT_TRUE(extend_free_list(*m, kExtension));
    int32_t count = m->element_count;
    std::vector<Ref> before = free_list(*m);
    EXPECT_FALSE(extend_free_list(*m, kExtension));
    EXPECT_EQ(m->element_count, count);
    EXPECT_EQ(m->element_count, 1024 + 1024 * row.extensions);
    EXPECT_EQ(free_list(*m), before);
    // Taking an element at the end of the free list now fails and leaves the
    // cursor where it was.
    m->cursor = m->prev(FREE_LIST);
    Ref cursor = m->cursor;
    EXPECT_FALSE(take_element(*m));
    EXPECT_EQ(m->cursor, cursor);
    EXPECT_EQ(m->element_count, count);
  }
}

TEST(ListMemory, NoRoomForTheInitialBlock) {
  auto m = std::make_unique<Machine>();
  EXPECT_FALSE(set_up_list_memory(*m, kInitialFree, 1023));
  // The run stops before anything else happens.
  const uint8_t image[] = {'0', 2, 'G', 'O', 'Z'};
  std::string out, error;
  RunOptions options;
  options.element_bound = 1023;
  EXPECT_EQ(run_in_memory(image, sizeof image, nullptr, "", out, error, options), kNoMemoryStatus);
  EXPECT_EQ(out, "");
  EXPECT_EQ(error, "cannot set up list memory");
}

// Relinks the free list as the given elements, in that order.
void relink_free_list(Machine& m, const std::vector<Ref>& order) {
  Ref before = FREE_LIST;
  for (Ref e : order) {
    m.at(before).next = e;
    m.at(e).prev = before;
    before = e;
  }
  m.at(before).next = FREE_LIST;
  m.at(FREE_LIST).prev = before;
}

// Links lo..hi to their memory neighbours, cut out of every list.
void link_run(Machine& m, Ref lo, Ref hi) {
  for (Ref e = lo; e <= hi; ++e) {
    m.at(e).prev = e - 1;
    m.at(e).next = e + 1;
  }
}

TEST(ListMemory, ArrangedFreeListHasTheLongestRunFirstAndTheNextLast) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, 200));
  // Free: 10..19 in a scattered order, 30..99 in memory order but split in
  // list order, 150..203; 100..149 (two stretches of a number, 100..119
  // and 120..149) and 20..29 are not free.
  std::vector<Ref> order = {15, 12, 19, 10, 18, 11, 17, 13, 16, 14};
  for (Ref e = 60; e <= 99; ++e) order.push_back(e);
  for (Ref e = 150; e <= 203; ++e) order.push_back(e);
  for (Ref e = 30; e <= 59; ++e) order.push_back(e);
  relink_free_list(*m, order);
  uint64_t walked = 0;
  ASSERT_TRUE(mark_free_list(*m, walked));
  EXPECT_EQ(walked, order.size());
  link_run(*m, 100, 119);
  link_run(*m, 120, 149);
  NeighbourRun given[] = {{120, 149}, {100, 119}};
  EXPECT_TRUE(outside_free_list(given, 2));
  arrange_free_list(*m, given, 2);
  // 30..203 is the longest run, 10..19 the next: the runs meet where the
  // given stretches fill the gap between the free elements.
  std::vector<Ref> want = ascending(30, 203);
  for (Ref e = 10; e <= 19; ++e) want.push_back(e);
  EXPECT_EQ(free_list(*m), want);
}

TEST(ListMemory, ArrangedFreeListKeepsTheShortRunsInMemoryOrderBetween) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, 100));
  std::vector<Ref> order = {90, 91, 92, 40, 41, 42, 43, 44, 45, 46, 47, 50, 7, 60, 61, 62, 63, 64};
  relink_free_list(*m, order);
  uint64_t walked = 0;
  ASSERT_TRUE(mark_free_list(*m, walked));
  arrange_free_list(*m, nullptr, 0);
  EXPECT_EQ(free_list(*m), (std::vector<Ref>{40, 41, 42, 43, 44, 45, 46, 47, 7, 50, 90, 91, 92,
                                             60, 61, 62, 63, 64}));
}

TEST(ListMemory, FreeListThatIsNotPlainIsNotArranged) {
  auto m = std::make_unique<Machine>();
  ASSERT_TRUE(set_up_list_memory(*m, 100));
  uint64_t walked = 0;
  // A list head in the free list, a prev link that does not mirror its
  // next link, and a stretch that holds a free element: each refused.
  relink_free_list(*m, {10, 11, BURROW, 12});
  EXPECT_FALSE(mark_free_list(*m, walked));
  relink_free_list(*m, {10, 11, 12, 13});
  m->at(12).prev = 10;
  EXPECT_FALSE(mark_free_list(*m, walked));
  EXPECT_EQ(m->next(11), 12u);
  relink_free_list(*m, {10, 11, 12, 13});
  ASSERT_TRUE(mark_free_list(*m, walked));
  NeighbourRun overlapping[] = {{20, 30}, {13, 15}};
  EXPECT_FALSE(outside_free_list(overlapping, 2));
  // While a replacement is under construction nothing is read.
  m->cursor = 10;
  EXPECT_FALSE(mark_free_list(*m, walked));
}

}  // namespace
}  // namespace rf2
