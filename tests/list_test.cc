#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <pfh/pfh.hpp>
#include "fixtures.h"

namespace {

// When set, the next single-object nothrow allocation fails, as when memory runs out.
bool fail_next_node_allocation = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_next_node_allocation) {
    fail_next_node_allocation = false;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

struct owned_header {
  pfh::header header;
  std::uint16_t length;
};

// A small heap header that carries `n` as its file number, so that nodes can be told apart.
owned_header make_header(std::uint32_t n) {
  const fixtures::bytes b =
      fixtures::header({fixtures::item(PFH_ITEM_FILE_NUMBER, fixtures::le32(n))});
  pfh::header h(new (std::nothrow) std::uint8_t[b.size()]);
  std::memcpy(h.get(), b.data(), b.size());
  return {std::move(h), static_cast<std::uint16_t>(b.size())};
}

// A head whose nodes are released when the test ends, whatever it checked.
struct owned_list {
  pfh_list head{};
  owned_list() = default;
  owned_list(const owned_list&) = delete;
  owned_list& operator=(const owned_list&) = delete;
  ~owned_list() { pfh_list_free_all(&head); }
};

// Walks the list forward and back and checks that it holds exactly `expected` in that order, that
// every next/previous pair agrees, that the first node points back to the head, that the keys
// descend and that the head's count is the number of nodes.
testing::AssertionResult holds(const pfh_list& list, const std::vector<const pfh_node*>& expected) {
  const pfh_node* prior = &list;
  std::size_t i = 0;
  for (const pfh_node* p = list.next; p != nullptr; prior = p, p = p->next, ++i) {
    if (i == expected.size()) return testing::AssertionFailure() << "more nodes than expected";
    if (p != expected[i]) return testing::AssertionFailure() << "wrong node at " << i;
    if (p->previous != prior) return testing::AssertionFailure() << "bad previous link at " << i;
    if (prior != &list && prior->key < p->key)
      return testing::AssertionFailure() << "keys ascend at " << i;
  }
  if (i != expected.size())
    return testing::AssertionFailure() << i << " nodes, expected " << expected.size();
  for (const pfh_node* p = prior; p != &list; p = p->previous) {
    if (p->previous == nullptr || p->previous->next != p)
      return testing::AssertionFailure() << "backward walk broken";
  }
  if (list.count != expected.size())
    return testing::AssertionFailure()
           << "count " << list.count << ", expected " << expected.size();
  return testing::AssertionSuccess();
}

// The ordering rule applied to a plain vector: the new node goes before the first one whose key is
// not greater than its own.
void model_insert(std::vector<const pfh_node*>& order, const pfh_node* node) {
  auto it = order.begin();
  while (it != order.end() && (*it)->key > node->key) ++it;
  order.insert(it, node);
}

std::uint32_t file_number_of(const pfh_node* node) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | node->header[5 + i];  // magic, id, length, data
  return n;
}

struct order_case {
  const char* name;
  std::vector<std::int32_t> keys;
  std::vector<std::size_t> order;  // indices into `keys`, first node first
};

std::vector<order_case> order_cases() {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  return {
      {"equal keys go before earlier ones", {5, 9, 5, 1}, {1, 2, 0, 3}},
      {"each key above all goes first", {1, 2, 3}, {2, 1, 0}},
      {"each key below all goes last", {3, 2, 1}, {0, 1, 2}},
      {"all equal, newest first", {7, 7, 7}, {2, 1, 0}},
      {"signed comparison", {-1, 1, kMin, kMax, 0}, {3, 1, 4, 0, 2}},
  };
}

void PrintTo(const order_case& c, std::ostream* os) {
  *os << c.name;
}

class ListOrder : public testing::TestWithParam<order_case> {};

// Builds the list with the library's own steps, the count raised by the caller.
TEST_P(ListOrder, SearchThenLinkKeepsDescendingKeysNewestFirstAmongEqual) {
  owned_list list;
  std::vector<const pfh_node*> nodes;
  std::vector<const pfh_node*> model;
  for (const std::int32_t key : GetParam().keys) {
    pfh_node* node = new (std::nothrow) pfh_node{};
    ASSERT_NE(node, nullptr);
    node->key = key;
    pfh_list_insert_after(node, pfh_list_find_insert_point(&list.head, node));
    ++list.head.count;
    nodes.push_back(node);
    model_insert(model, node);
    ASSERT_TRUE(holds(list.head, model)) << "after key " << key;
  }
  std::vector<const pfh_node*> expected;
  for (const std::size_t i : GetParam().order) expected.push_back(nodes[i]);
  EXPECT_TRUE(holds(list.head, expected));
}

TEST_P(ListOrder, InsertMakesNodesOwningTheirHeaders) {
  owned_list list;
  std::vector<const pfh_node*> nodes;
  std::vector<const pfh_node*> model;
  for (std::size_t i = 0; i < GetParam().keys.size(); ++i) {
    owned_header h = make_header(static_cast<std::uint32_t>(i));
    const std::uint8_t* const bytes = h.header.get();
    const pfh_node* node =
        pfh_list_insert(&list.head, h.header.release(), h.length, GetParam().keys[i], nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->header, bytes);
    EXPECT_EQ(node->length, h.length);
    EXPECT_EQ(node->key, GetParam().keys[i]);
    nodes.push_back(node);
    model_insert(model, node);
    ASSERT_TRUE(holds(list.head, model)) << "after node " << i;
  }
  std::vector<const pfh_node*> expected;
  for (const std::size_t i : GetParam().order) expected.push_back(nodes[i]);
  EXPECT_TRUE(holds(list.head, expected));
  std::size_t at = 0;
  for (const pfh_node* p = list.head.next; p != nullptr; p = p->next, ++at)
    EXPECT_EQ(file_number_of(p), GetParam().order[at]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListOrder, testing::ValuesIn(order_cases()), fixtures::case_name());

// Builds a list with the given keys through pfh_list_insert; returns the nodes first to last.
std::vector<const pfh_node*> fill(owned_list& list, const std::vector<std::int32_t>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    owned_header h = make_header(static_cast<std::uint32_t>(i));
    pfh_list_insert(&list.head, h.header.release(), h.length, keys[i], nullptr);
  }
  std::vector<const pfh_node*> order;
  for (const pfh_node* p = list.head.next; p != nullptr; p = p->next) order.push_back(p);
  return order;
}

// Starting the search at a node whose key is greater than the new one gives the same place as
// starting at the head.
TEST_P(ListOrder, InsertSearchingFromAGreaterNodeFindsTheSamePlace) {
  owned_list list;
  std::vector<const pfh_node*> model;
  pfh_node* previous = nullptr;
  for (std::size_t i = 0; i < GetParam().keys.size(); ++i) {
    const std::int32_t key = GetParam().keys[i];
    owned_header h = make_header(static_cast<std::uint32_t>(i));
    pfh_node* from = previous != nullptr && previous->key > key ? previous : nullptr;
    pfh_node* node = pfh_list_insert(&list.head, h.header.release(), h.length, key, from);
    ASSERT_NE(node, nullptr);
    model_insert(model, node);
    ASSERT_TRUE(holds(list.head, model)) << "after node " << i;
    previous = node;
  }
}

TEST(ListFindInsertPoint, ReturnsTheHeadForAKeyAboveAll) {
  owned_list list;
  fill(list, {5, 9, 5, 1});
  pfh_node probe{};
  probe.key = 10;
  EXPECT_EQ(pfh_list_find_insert_point(&list.head, &probe), &list.head);
  probe.key = 9;  // equal to the first key: still before it
  EXPECT_EQ(pfh_list_find_insert_point(&list.head, &probe), &list.head);
}

TEST(ListFindInsertPoint, ReturnsTheLastNodeForAKeyBelowAllAndSearchesFromTheStart) {
  owned_list list;
  const std::vector<const pfh_node*> nodes = fill(list, {9, 5, 1});
  pfh_node probe{};
  probe.key = 0;
  EXPECT_EQ(pfh_list_find_insert_point(&list.head, &probe), nodes[2]);
  // From a later start, nodes before it are not looked at.
  probe.key = 20;
  pfh_node* const second = list.head.next->next;
  EXPECT_EQ(pfh_list_find_insert_point(second, &probe), second);
}

TEST(ListFindInsertPoint, ReturnsTheHeadOfAnEmptyList) {
  owned_list list;
  pfh_node probe{};
  probe.key = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(pfh_list_find_insert_point(&list.head, &probe), &list.head);
}

TEST(ListInsertAfter, LinksBetweenTwoNodesAndLeavesTheCountAlone) {
  owned_list list;
  std::vector<const pfh_node*> nodes = fill(list, {9, 1});
  pfh_node* node = new (std::nothrow) pfh_node{};
  ASSERT_NE(node, nullptr);
  node->key = 5;
  pfh_list_insert_after(node, list.head.next);
  EXPECT_EQ(list.head.count, 2);
  ++list.head.count;
  EXPECT_TRUE(holds(list.head, {nodes[0], node, nodes[1]}));
}

struct remove_case {
  const char* name;
  std::vector<std::int32_t> keys;
  std::size_t victim;  // position in the list, first node 0
};

void PrintTo(const remove_case& c, std::ostream* os) {
  *os << c.name;
}

class ListRemove : public testing::TestWithParam<remove_case> {};

TEST_P(ListRemove, UnlinksTheNodeAndLowersTheCount) {
  owned_list list;
  std::vector<const pfh_node*> nodes = fill(list, GetParam().keys);
  ASSERT_TRUE(holds(list.head, nodes));
  pfh_node* victim = const_cast<pfh_node*>(nodes[GetParam().victim]);
  pfh_list_remove(victim, &list.head);
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(GetParam().victim));
  EXPECT_TRUE(holds(list.head, nodes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListRemove,
    testing::Values(remove_case{"only", {4}, 0}, remove_case{"first", {9, 5, 1}, 0},
                    remove_case{"middle", {9, 5, 1}, 1}, remove_case{"last", {9, 5, 1}, 2}),
    [](const testing::TestParamInfo<remove_case>& info) { return std::string(info.param.name); });

TEST(ListRemove, LastNodeLeavesItsPredecessorWithoutNext) {
  owned_list list;
  const std::vector<const pfh_node*> nodes = fill(list, {9, 5});
  pfh_list_remove(list.head.next->next, &list.head);
  EXPECT_EQ(nodes[0]->next, nullptr);
  EXPECT_TRUE(holds(list.head, {nodes[0]}));
}

TEST(ListRemove, OnlyNodeLeavesTheHeadWithoutFirstNode) {
  owned_list list;
  fill(list, {4});
  pfh_list_remove(list.head.next, &list.head);
  EXPECT_EQ(list.head.next, nullptr);
  EXPECT_EQ(list.head.count, 0);
}

TEST(ListRemove, NullNodeChangesNothing) {
  owned_list list;
  const std::vector<const pfh_node*> nodes = fill(list, {9, 5, 1});
  pfh_list_remove(nullptr, &list.head);
  EXPECT_TRUE(holds(list.head, nodes));
}

TEST(ListRemove, FreesANodeWithoutHeader) {
  owned_list list;
  pfh_node* node = new (std::nothrow) pfh_node{};
  ASSERT_NE(node, nullptr);
  pfh_list_insert_after(node, &list.head);
  ++list.head.count;
  pfh_list_remove(node, &list.head);
  EXPECT_TRUE(holds(list.head, {}));
}

TEST(ListRemove, EmptiesAListNodeByNodeAndTakesNewNodesAfter) {
  owned_list list;
  std::vector<const pfh_node*> nodes = fill(list, {3, -3, 0, 3, 8});
  while (!nodes.empty()) {
    pfh_list_remove(list.head.next, &list.head);
    nodes.erase(nodes.begin());
    ASSERT_TRUE(holds(list.head, nodes));
  }
  EXPECT_TRUE(holds(list.head, fill(list, {2, 6})));
}

TEST(ListFreeAll, ReleasesALongListAndLeavesTheHeadAsItWas) {
  pfh_list head{};
  std::mt19937 random(6);
  std::uniform_int_distribution<std::int32_t> any_key(std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<std::int32_t> small_key(-20, 20);  // many equal keys
  for (std::uint32_t i = 0; i < 10000; ++i) {
    owned_header h = make_header(i);
    const std::int32_t key = i % 2 == 0 ? any_key(random) : small_key(random);
    ASSERT_NE(pfh_list_insert(&head, h.header.release(), h.length, key, nullptr), nullptr);
  }
  std::vector<const pfh_node*> order;
  for (const pfh_node* p = head.next; p != nullptr; p = p->next) order.push_back(p);
  ASSERT_TRUE(holds(head, order));  // also checks the keys descend
  const pfh_node* const first = head.next;
  pfh_list_free_all(&head);  // the sanitizer build reports anything not freed
  EXPECT_EQ(head.next, first);
  EXPECT_EQ(head.count, 10000);
  head.next = nullptr;
  head.count = 0;
  pfh_list_free_all(&head);  // an empty list frees nothing
}

TEST(ListInsert, RefusesANodeWhenMemoryRunsOut) {
  owned_list list;
  const std::vector<const pfh_node*> nodes = fill(list, {9, 1});
  owned_header h = make_header(7);
  fail_next_node_allocation = true;
  EXPECT_EQ(pfh_list_insert(&list.head, h.header.release(), h.length, 5, nullptr), nullptr);
  fail_next_node_allocation = false;
  EXPECT_TRUE(holds(list.head, nodes));  // the header was freed: the sanitizer build sees a leak
}

TEST(ListInsert, RefusesANodeWhenTheCountIsFull) {
  owned_list list;
  constexpr std::size_t kFull = std::numeric_limits<std::uint16_t>::max();
  for (std::size_t i = 0; i < kFull; ++i) {  // rising keys: each goes first, no long searches
    ASSERT_NE(pfh_list_insert(&list.head, nullptr, 0, static_cast<std::int32_t>(i), nullptr),
              nullptr);
  }
  const pfh_node* const first = list.head.next;
  owned_header h = make_header(1);
  EXPECT_EQ(pfh_list_insert(&list.head, h.header.release(), h.length, 1 << 20, nullptr), nullptr);
  EXPECT_EQ(list.head.count, kFull);
  EXPECT_EQ(list.head.next, first);
  EXPECT_EQ(first->previous, &list.head);
}

}  // namespace
