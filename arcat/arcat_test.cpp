#include <gtest/gtest.h>
#include "arcat/arcat.h"
TEST(Arcat, Columns) { EXPECT_EQ(arcat::symbol_columns(80), 4); }
