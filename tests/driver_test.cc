#include <gtest/gtest.h>
#include "disk/disk.h"
TEST(Driver, Smoke) { lba_to_position(48); EXPECT_EQ(current_position.sector, 13); }
