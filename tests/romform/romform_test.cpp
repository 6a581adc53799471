#include <gtest/gtest.h>
TEST(Romform, Builds) {}
