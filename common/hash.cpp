// Chained hash table with a module-wide free list of nodes.
#include "common/hash.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "common/alloc.h"

namespace {
// free_count equals the length of free_list: new_node and release_node change both together. All
// tables share this state without a lock, so work on two separate tables still has to be kept to
// one thread at a time.
struct State {
  HashNode* free_list = nullptr;
  unsigned free_count = 0;
};
State g;

// Keeps the low 32 bits of the pointer. Two keys may hash alike, which is harmless because
// pointer_equal compares the whole pointers.
std::uint32_t pointer_hash(const void* key) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
}
int pointer_equal(const void* a, const void* b) { return a == b ? 0 : 1; }

// A recycled node still has its old free-list link in next, so callers must set key, value and
// next themselves.
HashNode* new_node() {
  if (HashNode* n = g.free_list) {
    g.free_list = n->next;
    --g.free_count;
    return n;
  }
  return static_cast<HashNode*>(alloc_mem(sizeof(HashNode)));
}

// Overwrites n->next, so the caller must unlink the node or read its successor first.
void release_node(HashNode* n) {
  n->next = g.free_list;
  n->key = nullptr;
  n->value = nullptr;
  g.free_list = n;
  ++g.free_count;
}

unsigned bucket_of(const HashTable* t, const void* key) { return t->hash(key) % t->size; }
}  // namespace

// With assertions compiled out, a size of 0 becomes 1, which keeps the modulo in bucket_of valid.
// Neither count nor the bucket heads are set here: both rely on alloc_mem returning zeroed memory.
HashTable* hash_create(unsigned size, HashFunction hash, HashEquality equal) {
  assert(size != 0);
  if (size == 0) size = 1;
  auto* t = static_cast<HashTable*>(alloc_mem(sizeof(HashTable)));
  t->size = size;
  t->hash = hash ? hash : pointer_hash;
  t->equal = equal ? equal : pointer_equal;
  t->buckets = static_cast<HashNode**>(alloc_mem(sizeof(HashNode*) * size));
  return t;
}

int hash_insert(HashTable* t, const void* key, void* value) {
  // Walks the address of each link rather than the nodes, so the final store works alike for an
  // empty bucket and for the end of a chain. A key already present keeps its old value.
  HashNode** link = &t->buckets[bucket_of(t, key)];
  for (; *link; link = &(*link)->next)
    if (t->equal((*link)->key, key) == 0) return 0;
  HashNode* n = new_node();
  n->key = key;
  n->value = value;
  n->next = nullptr;
  *link = n;
  ++t->count;
  return 1;
}

void* hash_lookup(const HashTable* t, const void* key) {
  for (HashNode* n = t->buckets[bucket_of(t, key)]; n; n = n->next)
    if (t->equal(n->key, key) == 0) return n->value;
  return nullptr;
}

void* hash_remove(HashTable* t, const void* key) {
  for (HashNode** link = &t->buckets[bucket_of(t, key)]; *link; link = &(*link)->next) {
    HashNode* n = *link;
    if (t->equal(n->key, key) != 0) continue;
    *link = n->next;
    void* value = n->value;
    release_node(n);
    --t->count;
    return value;
  }
  return nullptr;
}

// The successor is read after the callback returns, so a callback must not remove the entry it is
// given: the walk would go on into the free list.
int hash_for_each(const HashTable* t, void* arg, int (*callback)(void*, const void*, void*)) {
  for (unsigned b = 0; b < t->size; ++b)
    for (HashNode* n = t->buckets[b]; n; n = n->next)
      if (int r = callback(arg, n->key, n->value)) return r;
  return 0;
}

void hash_clear(HashTable* t) {
  for (unsigned b = 0; b < t->size; ++b) {
    while (HashNode* n = t->buckets[b]) {
      t->buckets[b] = n->next;
      release_node(n);
    }
  }
  t->count = 0;
}

// Frees only the table and its bucket array; the nodes stay on the free list for other tables.
void hash_delete(HashTable* t) {
  if (!t) return;
  hash_clear(t);
  std::free(t->buckets);
  std::free(t);
}

void hash_assign(HashTable* target, const HashTable* source) {
  // Clearing the target would otherwise empty the source as well.
  if (target == source) return;
  // Must come before the resize, because it walks the old buckets with the old size. If the sizes
  // match, the emptied array is reused.
  hash_clear(target);
  if (target->size != source->size) {
    std::free(target->buckets);
    target->size = source->size;
    target->buckets = static_cast<HashNode**>(alloc_mem(sizeof(HashNode*) * target->size));
  }
  target->hash = source->hash;
  target->equal = source->equal;
  for (unsigned b = 0; b < source->size; ++b) {
    // Appending through the tail link keeps the chain order of the source. Only the key and value
    // pointers are copied, so both tables refer to the same objects.
    HashNode** link = &target->buckets[b];
    for (HashNode* n = source->buckets[b]; n; n = n->next) {
      HashNode* c = new_node();
      c->key = n->key;
      c->value = n->value;
      c->next = nullptr;
      *link = c;
      link = &c->next;
    }
  }
  target->count = source->count;
}

HashTable* hash_copy(const HashTable* source) {
  HashTable* t = hash_create(source->size, source->hash, source->equal);
  hash_assign(t, source);
  return t;
}

unsigned hash_count(const HashTable* t) { return t ? t->count : 0; }

std::vector<const void*> hash_keys(const HashTable* t) {
  std::vector<const void*> v;
  for (unsigned b = 0; b < t->size; ++b)
    for (HashNode* n = t->buckets[b]; n; n = n->next) v.push_back(n->key);
  return v;
}

std::vector<void*> hash_values(const HashTable* t) {
  std::vector<void*> v;
  for (unsigned b = 0; b < t->size; ++b)
    for (HashNode* n = t->buckets[b]; n; n = n->next) v.push_back(n->value);
  return v;
}

unsigned hash_free_nodes() { return g.free_count; }
