// Placeholder replaced below.
#include <gtest/gtest.h>
TEST(TreeTest, Builds) { SUCCEED(); }
