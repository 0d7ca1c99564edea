// Long randomized runs of deletion and replacement against the in-memory model: bigger trees,
// more cycles of emptying and refilling, many seeds. Run only with the CTest label "long".

#include "engine/index/deletion_models.h"

namespace vorsa::testing {
namespace {

// Crosses seven block sizes with four key mixes into 28 runs, seeded 1000 to 1027 in loop order. A
// block size appended at the end leaves the existing seeds alone; a new mix, or a size put in
// earlier, renumbers the runs after it, so a failure known by its seed would no longer be the same
// run.
std::vector<DeleteRun> delete_runs() {
  std::vector<DeleteRun> runs;
  const std::int16_t blocks[] = {64, 96, 128, 256, 512, 1024, 2048};
  unsigned seed = 1000;
  for (const std::int16_t block : blocks)
    for (const KeyMix mix : {KeyMix::kAll, KeyMix::kLengths, KeyMix::kFewKeys, KeyMix::kCaseMix})
      runs.push_back(DeleteRun{block, 6, mix, block <= 128 ? 1500 : 4000, 4, seed++});
  return runs;
}

// Builds 24 runs in the same way, six block sizes by four mixes, with seeds 2000 to 2023 that
// overlap none of the deletion seeds.
std::vector<ReplaceRun> replace_runs() {
  std::vector<ReplaceRun> runs;
  const std::int16_t blocks[] = {64, 128, 256, 512, 1024, 2048};
  unsigned seed = 2000;
  for (const std::int16_t block : blocks)
    for (const KeyMix mix : {KeyMix::kAll, KeyMix::kLengths, KeyMix::kFewKeys, KeyMix::kCaseMix})
      runs.push_back(ReplaceRun{block, 6, mix, block <= 128 ? 800 : 2500, 40000, seed++});
  return runs;
}

class DeleteModelLong : public ::testing::TestWithParam<DeleteRun> {};
TEST_P(DeleteModelLong, TreeMatchesModelUnderInsertionsAndDeletions) {
  TempDir dir;
  run_delete_model(dir, GetParam());
}
// GoogleTest needs distinct names within a suite, so run_name must give a different result for
// each generated run.
INSTANTIATE_TEST_SUITE_P(Seeds, DeleteModelLong, ::testing::ValuesIn(delete_runs()),
                         [](const ::testing::TestParamInfo<DeleteRun>& info) { return run_name(info.param); });

class ReplaceModelLong : public ::testing::TestWithParam<ReplaceRun> {};
TEST_P(ReplaceModelLong, TreeMatchesModelUnderReplacements) {
  TempDir dir;
  run_replace_model(dir, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Seeds, ReplaceModelLong, ::testing::ValuesIn(replace_runs()),
                         [](const ::testing::TestParamInfo<ReplaceRun>& info) { return run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
