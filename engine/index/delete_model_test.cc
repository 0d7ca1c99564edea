// Randomized deletion against the in-memory model (drivers in deletion_models.h).

#include "engine/index/deletion_models.h"

namespace vorsa::testing {
namespace {

class DeleteModel : public ::testing::TestWithParam<DeleteRun> {};

TEST_P(DeleteModel, TreeMatchesModelUnderInsertionsAndDeletions) {
  TempDir dir;
  run_delete_model(dir, GetParam());
}

// Small blocks with near-limit keys build chains of single-child branches; 512 and larger
// blocks exercise merges of fuller nodes. Insertion wants a pool of 6 buffers; the runs empty
// the tree in a pool of 4.
INSTANTIATE_TEST_SUITE_P(
    Seeds, DeleteModel,
    ::testing::Values(DeleteRun{64, 6, KeyMix::kLengths, 150, 2, 1}, DeleteRun{64, 6, KeyMix::kAll, 200, 2, 2},
                      DeleteRun{96, 6, KeyMix::kFewKeys, 250, 2, 3}, DeleteRun{128, 6, KeyMix::kAll, 300, 2, 4},
                      DeleteRun{128, 12, KeyMix::kCaseMix, 300, 2, 5}, DeleteRun{256, 6, KeyMix::kLengths, 300, 2, 6},
                      DeleteRun{512, 6, KeyMix::kAll, 500, 2, 7}, DeleteRun{512, 6, KeyMix::kFewKeys, 400, 2, 8},
                      DeleteRun{1024, 6, KeyMix::kAll, 400, 2, 9}, DeleteRun{2048, 8, KeyMix::kLengths, 200, 2, 10}),
    [](const ::testing::TestParamInfo<DeleteRun>& info) { return run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
