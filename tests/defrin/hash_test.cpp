// The generic hash table: chain order, duplicate keys, removal and the shared free list.
#include "common/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {
// Hashing by the first byte alone lets a test choose the bucket through the key's first letter and
// tell keys apart by the digit after it.
std::uint32_t first_byte(const void* k) { return static_cast<unsigned char>(*static_cast<const char*>(k)); }
// The table expects 0 for equal keys, as strcmp returns, and nonzero for different ones.
int text_equal(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? 0 : 1;
}
int collect(void* arg, const void* key, void*) {
  *static_cast<std::string*>(arg) += static_cast<const char*>(key);
  *static_cast<std::string*>(arg) += ' ';
  return 0;
}
}  // namespace

TEST(Hash, IterationIsBucketThenChainOrder) {
  HashTable* t = hash_create(4, first_byte, text_equal);
  // 'a' (97) and 'e' (101) share bucket 1; 'c' (99) lives in bucket 3; 'd' (100) in 0.
  for (const char* k : {"e1", "c1", "a1", "d1", "e2"}) EXPECT_EQ(hash_insert(t, k, const_cast<char*>(k)), 1);
  std::string order;
  hash_for_each(t, &order, collect);
  // Bucket 0 comes first, then bucket 1 in the order of insertion (e1, a1, e2), then bucket 3. A
  // new node therefore goes to the end of its chain, and hash_keys below follows the same order.
  EXPECT_EQ(order, "d1 e1 a1 e2 c1 ");
  EXPECT_EQ(hash_count(t), 5u);
  EXPECT_STREQ(static_cast<const char*>(hash_keys(t)[1]), "e1");
  hash_delete(t);
}

TEST(Hash, DuplicateKeyIsRefusedAndEqualityIsByValue) {
  HashTable* t = hash_create(7, first_byte, text_equal);
  char v1[] = "one", v2[] = "two";
  EXPECT_EQ(hash_insert(t, "k", v1), 1);
  // The copy has the same text at another address, so only text_equal can find it; a comparison of
  // pointers would accept it as a new key.
  std::string other = "k";
  EXPECT_EQ(hash_insert(t, other.c_str(), v2), 0);
  EXPECT_EQ(hash_lookup(t, other.c_str()), v1);
  EXPECT_EQ(hash_count(t), 1u);
  hash_delete(t);
}

TEST(Hash, RemovedNodesAreReusedFromTheFreeList) {
  HashTable* t = hash_create(3, nullptr, nullptr);  // pointer hash and pointer equality
  int a = 0, b = 0;
  hash_insert(t, &a, &a);
  hash_insert(t, &b, &b);
  // The free list is shared between tables, so earlier tests may have left nodes on it. Only
  // differences from this count mean anything.
  const unsigned before = hash_free_nodes();
  EXPECT_EQ(hash_remove(t, &a), &a);
  EXPECT_EQ(hash_remove(t, &a), nullptr);
  EXPECT_EQ(hash_free_nodes(), before + 1);
  hash_insert(t, &a, &a);
  EXPECT_EQ(hash_free_nodes(), before);
  hash_clear(t);
  EXPECT_EQ(hash_count(t), 0u);
  EXPECT_EQ(hash_free_nodes(), before + 2);
  hash_delete(t);
}

TEST(Hash, CopyAndAssignKeepTheOrder) {
  HashTable* t = hash_create(4, first_byte, text_equal);
  for (const char* k : {"e1", "a1", "c1"}) hash_insert(t, k, const_cast<char*>(k));
  HashTable* c = hash_copy(t);
  HashTable* small = hash_create(1, first_byte, text_equal);
  hash_insert(small, "zz", nullptr);
  // Assignment drops the old content ("zz") and takes over the bucket count too, 1 becoming 4.
  // With one bucket left, the chain order could not be compared with the source's.
  hash_assign(small, t);
  for (HashTable* x : {c, small}) {
    std::string order;
    hash_for_each(x, &order, collect);
    EXPECT_EQ(order, "e1 a1 c1 ");
    EXPECT_EQ(x->size, 4u);
  }
  EXPECT_EQ(hash_values(c).size(), 3u);
  hash_delete(t);
  hash_delete(c);
  hash_delete(small);
}
