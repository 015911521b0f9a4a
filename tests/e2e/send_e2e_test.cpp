#include <gtest/gtest.h>
TEST(Send, Placeholder) {}
