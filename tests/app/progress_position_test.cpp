// The progress bar's position from the byte counts of a run.
#include <gtest/gtest.h>

#include <cstdint>

#include "ProgressPosition.hpp"

namespace app_test {
namespace {

// Runs one parameterised check over triples of total bytes, done bytes and the expected whole
// percentage. Each triple goes from the table at the end through GetParam into a single call, and
// both counts are printed when it fails.
struct PositionCase {
  uint64_t total;
  uint64_t done;
  int position;
};

class ProgressPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(ProgressPosition, RoundsTiesToEvenAndCapsAtFull) {
  EXPECT_EQ(vellumox::progressPosition(GetParam().total, GetParam().done), GetParam().position)
      << GetParam().done << " of " << GetParam().total;
}

// Ties go to the even neighbour: 1 of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38. A
// total of 0 gives 0 even with 5 bytes done. The UINT64_MAX rows fail if scaling by 100 wraps
// around.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressPosition,
                         ::testing::Values(PositionCase{8, 1, 12}, PositionCase{8, 3, 38}, PositionCase{8, 5, 62},
                                           PositionCase{8, 7, 88}, PositionCase{8, 4, 50}, PositionCase{8, 8, 100},
                                           PositionCase{200, 1, 0}, PositionCase{200, 3, 2}, PositionCase{3, 1, 33},
                                           PositionCase{3, 2, 67}, PositionCase{3, 3, 100}, PositionCase{0, 0, 0},
                                           PositionCase{0, 5, 0}, PositionCase{8, 0, 0}, PositionCase{8, 16, 100},
                                           PositionCase{uint64_t{1} << 40, uint64_t{1} << 39, 50},
                                           PositionCase{UINT64_MAX, UINT64_MAX, 100},
                                           PositionCase{1, UINT64_MAX, 100}));

}  // namespace
}  // namespace app_test
