#include <gtest/gtest.h>
TEST(Romweave, Placeholder) {}
