// Growable array of pointers with a built-in cursor, growing by a fixed step.
#pragma once
#include <cstdint>

struct Vector {
  std::uint32_t count = 0;     // slots in use
  std::uint32_t capacity = 0;  // slots allocated
  std::uint32_t step = 10;     // slots added at each growth
  std::uint32_t cursor = 0;    // next slot that iteration returns
  void** items = nullptr;      // owned slot array; null while capacity is 0
};

Vector* vector_new(std::uint32_t step);
Vector* vector_new_default();
void vector_free(Vector* v);
std::uint32_t vector_count(const Vector* v);
void* vector_get(const Vector* v, std::uint32_t index);
void vector_set(Vector* v, void* p, std::uint32_t index);
std::uint32_t vector_append(Vector* v, void* p);
void vector_clear(Vector* v);
void vector_rewind(Vector* v);
bool vector_has_next(const Vector* v);
void* vector_next(Vector* v);
