// Acceptance: the index manager's settings, operation codes and status pairs, and index files
// opened, flushed and closed.
#include <algorithm>
#include <functional>
#include <string>

#include "engine/platform/file_io.h"
#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

// The first pair of numbers goes into ix_init, the second is what the getters must give back.
// Count and size are settled separately, so one can be replaced while the other is kept.
struct InitCase {
  std::int16_t count, size;
  std::int16_t want_count, want_size;
};

class InitSettings : public ::testing::TestWithParam<InitCase> {
 protected:
  // The shutdown after each case lets the next one call ix_init again, since a second init on a
  // running manager is refused.
  void TearDown() override { ix_shutdown(); }
};

TEST_P(InitSettings, DefaultsAndMinimumsApply) {
  const InitCase& c = GetParam();
  ix_error = 99;
  ix_cause = 98;
  ASSERT_EQ(ix_init(c.count, c.size), 1);
  // The operation code is checked before the getters run, because each getter stores a code of its
  // own: 21 for the buffer count, 22 for the block size.
  EXPECT_EQ(ix_last_op, 1);
  EXPECT_EQ(ix_error, 99);  // a successful init leaves the pair as it was
  EXPECT_EQ(ix_cause, 98);
  EXPECT_EQ(ix_buffer_count(), c.want_count);
  EXPECT_EQ(ix_last_op, 21);
  EXPECT_EQ(ix_block_size(), c.want_size);
  EXPECT_EQ(ix_last_op, 22);
}

// A count of 0 gives the default of 5, while any other count below 4, negative ones included, is
// raised to 4. Sizes below 26 fall back to 512, not to the minimum: {4, 25} gives 512 but {3, 26}
// keeps its 26.
INSTANTIATE_TEST_SUITE_P(Acceptance, InitSettings,
                         ::testing::Values(InitCase{0, 0, 5, 512}, InitCase{2, 20, 4, 512}, InitCase{7, 1024, 7, 1024},
                                           InitCase{3, 26, 4, 26}, InitCase{-1, -5, 4, 512}, InitCase{4, 25, 4, 512}));

class Manager : public IndexAcceptance {};

// The first half relies on the fixture not starting the manager by itself. The buffer calls return
// a number of buffers, so their failure shows as 0 with a pair set, where shutdown and init return
// -1.
TEST_F(Manager, SecondInitAndCallsBeforeInitFailWithTheirPairs) {
  EXPECT_EQ(ix_shutdown(), -1);
  EXPECT_EQ(ix_last_op, 2);
  EXPECT_EQ(ix_error, 3);
  EXPECT_EQ(ix_cause, 3);
  EXPECT_EQ(ix_add_buffers(2), 0);
  EXPECT_EQ(ix_last_op, 23);
  EXPECT_EQ(ix_error, 4);
  EXPECT_EQ(ix_cause, 3);
  // Removing must fail with the same pair as adding did, so the pair is cleared here; otherwise
  // the values left by ix_add_buffers would satisfy the checks.
  ix_error = ix_cause = 0;
  EXPECT_EQ(ix_remove_buffers(2), 0);
  EXPECT_EQ(ix_last_op, 24);
  EXPECT_EQ(ix_error, 4);
  EXPECT_EQ(ix_cause, 3);
  EXPECT_EQ(ix_block_size(), 0);
  EXPECT_EQ(ix_buffer_count(), 0);
  // The file is made first so that the open fails for want of a manager, pair (2, 3), and not for
  // want of a file, which gives (2, 2).
  testing::write_empty_index(dir_.file("t.idx"), 512);
  EXPECT_EQ(ix_open(dir_.file("t.idx").c_str(), nullptr), nullptr);
  EXPECT_EQ(ix_error, 2);
  EXPECT_EQ(ix_cause, 3);

  ASSERT_EQ(ix_init(6, 1024), 1);
  // The refused init asks for other settings than the first, so the 6 and 1024 read below show
  // that it changed nothing.
  EXPECT_EQ(ix_init(9, 512), -1);
  EXPECT_EQ(ix_error, 4);
  EXPECT_EQ(ix_cause, 4);
  EXPECT_EQ(ix_buffer_count(), 6);
  EXPECT_EQ(ix_block_size(), 1024);
}

TEST_F(Manager, RemovingBuffersKeepsFourAndAddingCountsThem) {
  ASSERT_EQ(ix_init(5, 512), 1);
  ix_error = ix_cause = 0;
  // The result is the number really removed: from 5 buffers down to the floor of 4 is 1, though 3
  // were asked for. Later 24 buffers less 30 gives 20 for the same reason.
  EXPECT_EQ(ix_remove_buffers(3), 1);
  EXPECT_EQ(ix_buffer_count(), 4);
  EXPECT_EQ(ix_remove_buffers(3), 0);
  EXPECT_EQ(ix_error, 0);  // removing fewer than asked sets no status
  EXPECT_EQ(ix_add_buffers(20), 20);
  EXPECT_EQ(ix_buffer_count(), 24);
  EXPECT_EQ(ix_remove_buffers(30), 20);
  EXPECT_EQ(ix_buffer_count(), 4);
  ASSERT_EQ(ix_shutdown(), 1);
  EXPECT_EQ(ix_buffer_count(), 0);
  EXPECT_EQ(ix_block_size(), 0);
  EXPECT_EQ(ix_init(0, 0), 1);
}

// Each public operation stores its code; open, close, flush and shutdown clear the pair on
// entry, the others leave it unless they fail.
struct OpCase {
  const char* name;
  std::int16_t code;
  // True if the call must leave the pair at (0, 0), false if it must leave the marker values (99,
  // 98) alone.
  bool clears;
  std::function<void(IndexHandle*)> call;
};

TEST_F(Manager, EveryOperationStoresItsCodeAndOnlySomeClearThePair) {
  start(512);
  insert_all({{"abc", 1}, {"abd", 2}});
  const std::string path = path_;
  RecordAddress a = 0;
  std::uint16_t length = 0;
  char buffer[8];
  // The cases share one index and build on each other, so their order matters. The cursor goes
  // from the last entry abd back to abc and on to abd again before its key is read; the entry
  // inserted as abe is replaced by zzz, which the delete then removes. Open adds a second handle
  // at the back of the list and close takes that one off, so the first handle stays usable
  // throughout.
  const std::vector<OpCase> cases{
      {"find", 17, false, [&](IndexHandle* x) { EXPECT_EQ(ix_find(x, "abc", 3, &a), IX_FOUND); }},
      {"find_exact", 18, false, [&](IndexHandle* x) { a = 2; EXPECT_EQ(ix_find_exact(x, "abd", 3, &a), IX_FOUND); }},
      {"last", 8, false, [&](IndexHandle* x) { EXPECT_EQ(ix_last(x, &a), 1); }},
      {"prev", 10, false, [&](IndexHandle* x) { EXPECT_EQ(ix_prev(x, &a), 1); }},
      {"next", 9, false, [&](IndexHandle* x) { EXPECT_EQ(ix_next(x, &a), 1); }},
      {"current", 11, false, [&](IndexHandle* x) { EXPECT_EQ(ix_current(x, &a), 1); }},
      {"current_key", 12, false, [&](IndexHandle* x) { EXPECT_EQ(ix_current_key(x, buffer, sizeof buffer), 1); }},
      {"current_key_length", 13, false, [&](IndexHandle* x) { EXPECT_EQ(ix_current_key_length(x, &length), 1); }},
      {"insert", 14, false, [&](IndexHandle* x) { EXPECT_EQ(ix_insert(x, "abe", 3, 3, 1), 1); }},
      {"replace", 16, false, [&](IndexHandle* x) { EXPECT_EQ(ix_replace(x, "abe", 3, 3, "zzz", 3, 3, 1), 1); }},
      {"delete", 15, false, [&](IndexHandle* x) { EXPECT_EQ(ix_delete(x, "zzz", 3, 3), 1); }},
      {"add_buffers", 23, false, [&](IndexHandle*) { EXPECT_EQ(ix_add_buffers(1), 1); }},
      {"remove_buffers", 24, false, [&](IndexHandle*) { EXPECT_EQ(ix_remove_buffers(1), 1); }},
      {"flush", 5, true, [&](IndexHandle* x) { EXPECT_EQ(ix_flush(x), 1); }},
      {"open", 6, true, [&](IndexHandle*) { handles_.push_back(ix_open(path.c_str(), nullptr)); }},
      {"close", 3, true, [&](IndexHandle*) { EXPECT_EQ(ix_close(handles_.back()), 1); handles_.pop_back(); }},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Markers that differ from 0 and from each other tell a pair left alone from one that was
    // cleared.
    ix_error = 99;
    ix_cause = 98;
    c.call(h());
    EXPECT_EQ(ix_last_op, c.code);
    EXPECT_EQ(ix_error, c.clears ? 0 : 99);
    EXPECT_EQ(ix_cause, c.clears ? 0 : 98);
  }
  EXPECT_EQ(std::string(buffer), "abd");
  EXPECT_EQ(length, 3);
  ix_error = 99;
  EXPECT_EQ(ix_shutdown(), 1);
  // Shutdown still has an open handle to close here, yet the code left behind is its own 2 and not
  // the 3 of a close.
  EXPECT_EQ(ix_last_op, 2);
  EXPECT_EQ(ix_error, 0);
  EXPECT_EQ(ix_cause, 0);
}

struct OpenFailure {
  const char* name;
  std::vector<unsigned char> bytes;  // empty: no file at all
  std::int16_t error, cause;
};

// Builds an empty index and, if asked, flips the lowest bit of one byte, which changes that byte
// whatever it held. A change_at of 0 means no change, so byte 0 cannot be the one altered.
std::vector<unsigned char> index_with(std::int16_t block_size, std::size_t change_at = 0) {
  std::vector<unsigned char> bytes = testing::empty_index_bytes(block_size);
  if (change_at != 0) bytes[change_at] ^= 0x01;
  return bytes;
}

class OpenFailures : public ::testing::TestWithParam<OpenFailure> {
 protected:
  void TearDown() override { ix_shutdown(); }
  testing::TempDir dir_;
};

TEST_P(OpenFailures, LeaveNothingOpen) {
  const OpenFailure& c = GetParam();
  ASSERT_EQ(ix_init(5, 512), 1);
  const std::string path = dir_.file("x.idx");
  if (!c.bytes.empty()) dir_.write("x.idx", c.bytes);
  EXPECT_EQ(ix_open(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(ix_last_op, 6);
  EXPECT_EQ(ix_error, c.error);
  EXPECT_EQ(ix_cause, c.cause);
  // Nothing is left open or half made: a sound file under the same name opens afresh.
  dir_.write("x.idx", testing::empty_index_bytes(512));
  IndexHandle* h = ix_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  // A file entry left registered by the failed open would be shared by this one and make the count
  // 2.
  EXPECT_EQ(h->file->ref_count, 1);
  EXPECT_EQ(h->file->block_size, 512);
  EXPECT_EQ(ix_close(h), 1);
}

// Bytes 3 and 23 lie in the 24 bytes that the check word covers, and byte 25 in the check word
// itself. A single flipped bit on either side makes the two disagree, so all three give (7, 12).
INSTANTIATE_TEST_SUITE_P(
    Acceptance, OpenFailures,
    ::testing::Values(OpenFailure{"Missing", {}, 2, 2}, OpenFailure{"OneByte", {0x40}, 2, 2},
                      OpenFailure{"BlockSizeOverTheConfigured", index_with(1024), 2, 13},
                      OpenFailure{"ChangedRootByte", index_with(512, 3), 7, 12},
                      OpenFailure{"ChangedHeightByte", index_with(512, 23), 7, 12},
                      OpenFailure{"ChangedCheckWord", index_with(512, 25), 7, 12}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST_F(Manager, SharedFileIsFlushedByEveryCloseAndReleasedByTheLast) {
  start(512, 8, 2);
  // Opening one path twice gives two handles on one file object, while each handle keeps its own
  // cursor.
  EXPECT_EQ(h(0)->file, h(1)->file);
  EXPECT_EQ(h(0)->file->ref_count, 2);
  RecordAddress a = 0;
  EXPECT_EQ(ix_current(h(1), &a), IX_BEFORE_FIRST);
  insert_all({{"k", 1}});
  EXPECT_EQ(parse_header(dir_.read("t.idx")).root_block, 0);  // header on disk is stale
  // The other handle is still open, so the new root on disk shows that a close flushes even when
  // it does not release the file.
  ASSERT_EQ(ix_close(h(1)), 1);
  handles_.pop_back();
  DiskHeader hd = parse_header(dir_.read("t.idx"));
  EXPECT_EQ(hd.root_block, 1);
  EXPECT_EQ(hd.tree_height, 1);
  EXPECT_EQ(h()->file->ref_count, 1);
  IndexHandle* closed = h();
  ASSERT_EQ(ix_close(closed), 1);
  handles_.clear();
  EXPECT_EQ(ix_flush(closed), -1);  // known by identity only: the registry no longer has it
  EXPECT_EQ(ix_error, 10);
  EXPECT_EQ(ix_cause, 15);
}

TEST_F(Manager, HeaderOnDiskAfterFlushHoldsEveryFieldAndItsCheckWord) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  const std::vector<unsigned char> disk = flushed();
  const DiskHeader hd = parse_header(disk);
  // Five entries of 12 bytes need 60 where a node has 48, so the tree has two leaves, blocks 1 and
  // 2, under root block 3. That gives the header distinct values to store.
  expect_header(hd, 3, 3, 1, 2, 0, 2);
  EXPECT_EQ(hd.block_size, 64);
  // The check word is the XOR of the twelve 16-bit words in bytes 0 to 23. The casts keep a
  // negative word from spreading its sign into the upper bits of the int.
  int check = 0;
  for (int i = 0; i < 24; i += 2) check ^= static_cast<std::uint16_t>(read_word(disk.data() + i));
  EXPECT_EQ(static_cast<std::uint16_t>(hd.check), check);
  EXPECT_TRUE(std::all_of(disk.begin() + 26, disk.begin() + 64, [](unsigned char b) { return b == 0; }));
}

TEST_F(Manager, EveryFlushWritesTheHeaderChangedOrNot) {
  start(64);
  // An empty index flushed as it is stays byte for byte the same.
  EXPECT_EQ(flushed(), testing::empty_index_bytes(64));
  insert_all({{"aaaa", 1}});
  std::vector<unsigned char> disk = flushed();
  // Someone spoils the header on disk; the next flush, with nothing changed, writes it again.
  std::vector<unsigned char> spoiled = disk;
  // The file is changed without the manager knowing, so the flush can restore it only by writing
  // the header from memory.
  spoiled[2] = 0x55;
  dir_.write("t.idx", spoiled);
  EXPECT_EQ(flushed(), disk);
}

TEST_F(Manager, FlushWhoseBlockWriteFailsStillWritesTheHeaderAndReportsTheFirstFailure) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}});  // leaf 1 is dirty in the cache
  // The count starts when it is set, so 1 means the next I/O call, and only that call fails.
  // Setting it any earlier would hit the insertions instead.
  host_fail_io_at(1);                      // the leaf's write-back
  EXPECT_EQ(ix_flush(h()), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_last_op, 5);
  EXPECT_EQ(ix_error, 49);
  EXPECT_EQ(ix_cause, 10);
  // The root is 1 on disk although the leaf's write failed just before, so the flush went on to
  // the header. The pair still names the leaf's failure.
  EXPECT_EQ(parse_header(dir_.read("t.idx")).root_block, 1);
  EXPECT_EQ(ix_flush(h()), 1);  // the leaf stayed dirty and goes now
  EXPECT_EQ(ix_error, 0);
  const std::vector<unsigned char> disk = dir_.read("t.idx");
  expect_leaf(disk, 1, 0, 0, {{"aaaa", 1}, {"bbbb", 2}});
}

TEST_F(Manager, CloseWhoseFlushFailsKeepsTheHandleAndShutdownTakesItOff) {
  start(64);
  insert_all({{"aaaa", 1}});
  host_fail_io_at(1);
  EXPECT_EQ(ix_close(h()), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_last_op, 3);
  EXPECT_EQ(ix_error, 49);
  EXPECT_EQ(ix_cause, 10);
  RecordAddress a = 0;
  EXPECT_EQ(ix_next(h(), &a), 1);  // still open
  // With I/O working again, shutdown closes the handle that the failed close had kept, and this
  // time the leaf reaches the disk.
  EXPECT_EQ(ix_shutdown(), 1);
  handles_.clear();
  const std::vector<unsigned char> disk = dir_.read("t.idx");
  expect_header(parse_header(disk), 1, 1, 1, 1, 0, 1);
  expect_leaf(disk, 1, 0, 0, {{"aaaa", 1}});
}

TEST_F(Manager, ShutdownWhoseCloseFailsTakesTheHandleOffAndReportsThatFailure) {
  // With two handles on the file, shutdown has a second close to do after the first one fails. It
  // must still return -1 with the first failure's pair, even if the later writes succeed.
  start(64, 8, 2);
  insert_all({{"aaaa", 1}});
  host_fail_io_at(1);  // the first flush's write of the dirty leaf
  EXPECT_EQ(ix_shutdown(), -1);
  host_fail_io_at(0);
  handles_.clear();
  EXPECT_EQ(ix_last_op, 2);
  EXPECT_EQ(ix_error, 49);
  EXPECT_EQ(ix_cause, 10);
  // A block size of 0 shows that the pool is gone despite the -1, which is why ix_init can succeed
  // below.
  EXPECT_EQ(ix_block_size(), 0);
  // Nothing is left open: the file opens afresh, and the leaf written when the pool went holds
  // its entry.
  ASSERT_EQ(ix_init(8, 64), 1);
  IndexHandle* again = ix_open(path_.c_str(), nullptr);
  ASSERT_NE(again, nullptr);
  handles_.push_back(again);
  EXPECT_EQ(again->file->ref_count, 1);
  RecordAddress a = 0;
  EXPECT_EQ(ix_find(again, "aaaa", 4, &a), IX_FOUND);
  EXPECT_EQ(a, 1);
}

TEST_F(Manager, InsertionIntoAnEmptyTreeWhoseNewBlockCannotBeWrittenReportsStep22) {
  start(64);
  // The first leaf's block is written at once to lengthen the file, so this is the insertion's
  // first I/O call. Its cause is 8, where a failed write-back of a cached block gives 10.
  host_fail_io_at(1);  // the write that grows the file
  EXPECT_EQ(insert("aaaa", 1), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_last_op, 14);
  EXPECT_EQ(ix_error, 22);
  EXPECT_EQ(ix_cause, 8);
  // The root and height in memory must stay 0, or the tree would point to a block that the file
  // does not hold.
  EXPECT_EQ(file().root_block, 0);
  EXPECT_EQ(file().tree_height, 0);
}

}  // namespace
}  // namespace vorsa::acceptance
