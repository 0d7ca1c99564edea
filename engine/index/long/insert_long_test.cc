// Long randomized insertion runs against the in-memory model: a million operations per
// block size, in segments of fresh index files with different key mixes, pools and
// handles, half of them with deletions mixed in.
#include <gtest/gtest.h>

#include "engine/testing/tree_model.h"

namespace vorsa::testing {
namespace {

class InsertLong : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(InsertLong, MillionOperationsMatchModel) {
  constexpr int kSegments = 10;
  constexpr long kOperations = 100000;
  static const KeyMix kMixes[] = {KeyMix::kAll, KeyMix::kUnique, KeyMix::kFewKeys, KeyMix::kCaseMix, KeyMix::kLengths};
  for (int s = 0; s < kSegments && !HasFailure(); ++s) {
    TempDir dir;
    const ModelRun run{GetParam(), static_cast<std::int16_t>(5 + 2 * s), 2 + s % 2, kMixes[s % 5], kOperations,
                       static_cast<unsigned>(1000 + 31 * s + GetParam()), s % 2 == 0 ? 0 : 35};
    SCOPED_TRACE(model_run_name(run));
    run_insert_model(dir, run);
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, InsertLong, ::testing::Values(64, 96, 128, 256, 512, 1024, 2048),
                         [](const ::testing::TestParamInfo<std::int16_t>& info) {
                           return "Block" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vorsa::testing
