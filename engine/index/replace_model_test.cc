// Randomized key replacement against an in-memory model (drivers in deletion_models.h).

#include "engine/index/deletion_models.h"

namespace vorsa::testing {
namespace {

class ReplaceModel : public ::testing::TestWithParam<ReplaceRun> {};

TEST_P(ReplaceModel, TreeMatchesModelUnderReplacements) {
  TempDir dir;
  run_replace_model(dir, GetParam());
}

// The replacement holds the new pair's leaf pinned across the inner deletion and insertion;
// these runs use pools of 6 buffers (with 5, 4 of 75 runs ran the pool dry part way) and more.
INSTANTIATE_TEST_SUITE_P(
    Seeds, ReplaceModel,
    ::testing::Values(ReplaceRun{64, 6, KeyMix::kAll, 100, 2000, 1}, ReplaceRun{128, 8, KeyMix::kCaseMix, 200, 2000, 2},
                      ReplaceRun{256, 6, KeyMix::kFewKeys, 200, 2000, 3}, ReplaceRun{512, 8, KeyMix::kAll, 400, 3000, 4},
                      ReplaceRun{512, 6, KeyMix::kCaseMix, 300, 3000, 5}, ReplaceRun{1024, 8, KeyMix::kLengths, 200, 2000, 6},
                      ReplaceRun{2048, 6, KeyMix::kAll, 300, 2000, 7}),
    [](const ::testing::TestParamInfo<ReplaceRun>& info) { return run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
