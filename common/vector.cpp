// Growable pointer array with a cursor; growth is linear by the vector's step.
#include "common/vector.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"

Vector* vector_new(std::uint32_t step) {
  // No constructor runs on this block: count, capacity, cursor and items must already be zero when
  // alloc_mem returns it.
  auto* v = static_cast<Vector*>(alloc_mem(sizeof(Vector)));
  // With a step of 0 append would gain no room, so 10 takes its place.
  v->step = step ? step : 10;
  return v;
}

Vector* vector_new_default() { return vector_new(10); }

// Frees the slot array but not what the slots point to.
void vector_free(Vector* v) {
  if (!v) return;
  std::free(v->items);
  std::free(v);
}

std::uint32_t vector_count(const Vector* v) { return v ? v->count : 0; }

void* vector_get(const Vector* v, std::uint32_t index) {
  if (!v || index >= v->count) return nullptr;
  return v->items[index];
}

std::uint32_t vector_append(Vector* v, void* p) {
  assert(v && "vector");
  if (v->count == v->capacity) {
    std::uint32_t cap = v->capacity + v->step;
    // Growth moves to a new block: with step 10 the eleventh append copies ten pointers into 20
    // slots.
    auto** items = static_cast<void**>(alloc_mem(sizeof(void*) * cap));
    if (v->count) std::memcpy(items, v->items, sizeof(void*) * v->count);
    std::free(v->items);
    v->items = items;
    v->capacity = cap;
  }
  v->items[v->count] = p;
  return v->count++;
}

void vector_set(Vector* v, void* p, std::uint32_t index) {
  assert(v && "vector");
  while (index >= v->count) vector_append(v, nullptr);
  v->items[index] = p;
}

void vector_clear(Vector* v) {
  // The slots stay allocated and the cursor keeps its place, so a new pass needs vector_rewind.
  if (v) v->count = 0;
}

void vector_rewind(Vector* v) {
  if (v) v->cursor = 0;
}

bool vector_has_next(const Vector* v) { return v && v->cursor < v->count; }

void* vector_next(Vector* v) {
  if (!vector_has_next(v)) return nullptr;
  return v->items[v->cursor++];
}
