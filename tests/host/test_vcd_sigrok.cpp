/*
 * Holds a single test whose one expectation cannot fail.
 */
#include <gtest/gtest.h>
TEST(Placeholder, X) { EXPECT_TRUE(true); }
