// Randomized insertion against an in-memory model: every result, every cursor of several
// handles after every operation, the tree's structure every few operations, and full walks
// after a flush, close and reopen.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/testing/tree_model.h"

namespace vorsa::testing {
namespace {

class InsertModel : public ::testing::TestWithParam<ModelRun> {};

TEST_P(InsertModel, TreeAndCursorsMatchModel) {
  TempDir dir;
  run_insert_model(dir, GetParam());
}

// Insertions alone, block sizes 64 to 2048, pools 4 to 24 buffers, two or three handles; and
// blocks of 20,000 and 32,767 bytes whose splits add sizes up past 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Inserts, InsertModel,
    ::testing::Values(ModelRun{64, 4, 2, KeyMix::kUnique, 4000, 1}, ModelRun{64, 24, 3, KeyMix::kLengths, 3000, 2},
                      ModelRun{64, 6, 3, KeyMix::kAll, 3000, 3}, ModelRun{96, 5, 3, KeyMix::kFewKeys, 3000, 4},
                      ModelRun{128, 4, 2, KeyMix::kAll, 3000, 5}, ModelRun{128, 12, 3, KeyMix::kCaseMix, 3000, 6},
                      ModelRun{256, 4, 3, KeyMix::kAll, 3000, 7}, ModelRun{256, 8, 2, KeyMix::kLengths, 3000, 8},
                      ModelRun{512, 4, 2, KeyMix::kAll, 4000, 9}, ModelRun{512, 16, 3, KeyMix::kUnique, 4000, 10},
                      ModelRun{1024, 4, 3, KeyMix::kAll, 4000, 11}, ModelRun{1024, 10, 2, KeyMix::kLengths, 1500, 12},
                      ModelRun{2048, 4, 2, KeyMix::kAll, 4000, 13}, ModelRun{2048, 24, 3, KeyMix::kLengths, 1200, 14},
                      ModelRun{20000, 8, 3, KeyMix::kHalves, 600, 15}, ModelRun{32767, 6, 2, KeyMix::kHalves, 600, 16}),
    [](const ::testing::TestParamInfo<ModelRun>& info) { return model_run_name(info.param); });

// Insertions mixed with deletions on small blocks. Deletions leave separators below the
// first entry under them, and only then does a new first entry of a leftmost child take
// more room than its old separator: the branch moves and splits at position -1 happen here.
// Pools of at least 5 buffers: a branch that has just split and moves entries out of its
// new node holds the separator's leaf, both halves and the neighbour while it looks up one
// more leftmost leaf.
INSTANTIATE_TEST_SUITE_P(
    InsertsAndDeletes, InsertModel,
    ::testing::Values(ModelRun{64, 5, 2, KeyMix::kUnique, 4000, 1, 35}, ModelRun{64, 8, 3, KeyMix::kUnique, 4000, 2, 35},
                      ModelRun{64, 6, 2, KeyMix::kAll, 4000, 2, 35}, ModelRun{64, 24, 2, KeyMix::kLengths, 4000, 6, 35},
                      ModelRun{96, 5, 3, KeyMix::kAll, 4000, 5, 35}, ModelRun{128, 5, 2, KeyMix::kAll, 4000, 3, 35},
                      ModelRun{256, 5, 3, KeyMix::kCaseMix, 4000, 4, 35},
                      ModelRun{32767, 6, 2, KeyMix::kHalves, 800, 7, 35}),
    [](const ::testing::TestParamInfo<ModelRun>& info) { return model_run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
