// Generic chained hash table of key and value pointers. Released nodes go to a free list
// shared by every table and are reused by later insertions.
#pragma once
#include <cstdint>
#include <vector>

using HashFunction = std::uint32_t (*)(const void* key);
// Returns 0 when the two keys are equal.
using HashEquality = int (*)(const void* a, const void* b);

struct HashNode {
  void* value;
  const void* key;
  HashNode* next;
};

struct HashTable {
  unsigned size = 0;   // bucket count, never 0
  unsigned count = 0;  // entries
  HashFunction hash = nullptr;
  HashEquality equal = nullptr;
  HashNode** buckets = nullptr;
};

// Absent functions take the defaults: the key pointer's value, and pointer equality.
HashTable* hash_create(unsigned size, HashFunction hash, HashEquality equal);
// Appends at the end of the key's chain: 1, or 0 (nothing stored) when the key is present.
int hash_insert(HashTable* table, const void* key, void* value);
void* hash_lookup(const HashTable* table, const void* key);
// The removed entry's value, or null when the key is absent.
void* hash_remove(HashTable* table, const void* key);
// Calls back for every entry in bucket and chain order; stops at the first non-zero result.
int hash_for_each(const HashTable* table, void* arg, int (*callback)(void* arg, const void* key, void* value));
void hash_clear(HashTable* table);
void hash_delete(HashTable* table);
HashTable* hash_copy(const HashTable* source);
// Makes `target` a copy of `source`, re-sized to its bucket count.
void hash_assign(HashTable* target, const HashTable* source);
unsigned hash_count(const HashTable* table);
// Keys and values in bucket and chain order.
std::vector<const void*> hash_keys(const HashTable* table);
std::vector<void*> hash_values(const HashTable* table);
// Nodes waiting on the free list (for tests).
unsigned hash_free_nodes();
