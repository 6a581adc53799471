/*
 * Checks that a vector grows by its step, keeps its pointers in order, fills skipped slots with
 * null and steps through them.
 */
#include "common/vector.h"

#include <gtest/gtest.h>

namespace {

int slot[20];

TEST(Vector, GrowsByItsStepAndKeepsOrder) {
  Vector* v = vector_new_default();
  EXPECT_EQ(vector_count(v), 0u);
  EXPECT_EQ(vector_get(v, 0), nullptr);
  EXPECT_FALSE(vector_has_next(v));
  for (int i = 0; i < 11; ++i) EXPECT_EQ(vector_append(v, &slot[i]), unsigned(i));
  // The first append makes 10 slots and the eleventh makes 20.
  EXPECT_EQ(v->capacity, 20u);
  EXPECT_EQ(vector_get(v, 10), &slot[10]);
  EXPECT_EQ(vector_get(v, 11), nullptr);
  vector_clear(v);
  EXPECT_EQ(vector_append(v, &slot[5]), 0u);
  EXPECT_EQ(v->capacity, 20u);
  vector_free(v);
}

TEST(Vector, SetAppendsNullSlotsAndIterationVisitsThem) {
  Vector* v = vector_new_default();
  vector_set(v, &slot[3], 3);
  EXPECT_EQ(vector_count(v), 4u);
  vector_rewind(v);
  int seen = 0, nulls = 0;
  // vector_next returns null for an empty slot too, so only vector_has_next can end the loop.
  while (vector_has_next(v)) {
    void* p = vector_next(v);
    ++seen;
    if (!p) ++nulls;
  }
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(nulls, 3);
  EXPECT_EQ(vector_next(v), nullptr);
  vector_set(v, &slot[0], 500);
  EXPECT_EQ(vector_count(v), 501u);
  // 501 slots take 51 steps of 10.
  EXPECT_EQ(v->capacity, 510u);
  vector_free(v);
}

}  // namespace
