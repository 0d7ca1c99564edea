// Read caches below host file I/O: whatever they serve is what the file holds, through
// scattered reads, reads at and past the end, writes, offered blocks and reused descriptors;
// and every read still counts as an I/O call for the test switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/file_io.h"
#include "engine/platform/file_test_support.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

using testing::byte_pattern;
using testing::expected_read;
using testing::TempDir;

constexpr std::size_t kFileSize = 1000;
constexpr std::size_t kWindow = 64;

std::vector<unsigned char> read_at(int fd, std::int32_t pos, std::size_t n) {
  std::vector<unsigned char> got(n);
  const long count = host_read_at(fd, pos, got.data(), n);
  EXPECT_GE(count, 0);
  got.resize(static_cast<std::size_t>(std::max(count, 0L)));
  return got;
}

class ReadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = byte_pattern(kFileSize, 3);
    dir_.write("f", bytes_);
    fd_ = host_open(dir_.file("f").c_str());
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { host_close(fd_); }

  TempDir dir_;
  std::vector<unsigned char> bytes_;
  int fd_ = -1;
};

// Reads in the order a data file is read (a length word, then a body), each checked against
// the file: inside the window, across its end, larger than it, at and past the end of file.
TEST_F(ReadCacheTest, WindowReadsGiveTheFileBytes) {
  ASSERT_TRUE(host_read_ahead(fd_, kWindow));
  struct Read {
    std::int32_t pos;
    std::size_t n;
  };
  const Read reads[] = {{100, 2},  {100, 2},  {102, 40}, {102, 62},  {102, 70}, {160, 10},
                        {10, 200}, {5, 2},    {7, 63},   {980, 2},   {982, 30}, {999, 5},
                        {1000, 2}, {1200, 2}, {950, 64}, {900, 100}, {0, 1000}, {300, 2},
                        {302, 100}, {302, 101}, {302, 164}, {302, 165}, {400, 70}, {600, 2},
                        {602, 150}, {602, 398}, {700, 300}, {980, 64}, {700, 2},
                        {760, 10},  {800, 2},   {802, 70}};
  for (const Read& r : reads)
    EXPECT_EQ(read_at(fd_, r.pos, r.n), expected_read(bytes_, static_cast<std::size_t>(r.pos), r.n))
        << "read of " << r.n << " at " << r.pos;
}

// A record longer than the window, read as its length word and then its body, is held whole
// with the window's length more behind it: reading it again, word and a slightly longer body,
// is served from memory (a change made behind the descriptor's back shows which reads went to
// the file).
TEST_F(ReadCacheTest, LongRecordIsHeldWholeForItsSecondRead) {
  ASSERT_TRUE(host_read_ahead(fd_, kWindow));
  ASSERT_EQ(read_at(fd_, 100, 2), expected_read(bytes_, 100, 2));
  ASSERT_EQ(read_at(fd_, 102, 150), expected_read(bytes_, 102, 150));
  const std::vector<unsigned char> held = bytes_;
  bytes_ = byte_pattern(kFileSize, 77);
  dir_.write("f", bytes_);
  EXPECT_EQ(read_at(fd_, 100, 2), expected_read(held, 100, 2));
  EXPECT_EQ(read_at(fd_, 102, 151), expected_read(held, 102, 151));
  EXPECT_EQ(read_at(fd_, 100, 216), expected_read(held, 100, 216));
  EXPECT_EQ(read_at(fd_, 100, 217), expected_read(bytes_, 100, 217)) << "past what the window held";
}

// A write inside or beside the window is seen by the next read, also when the file grows.
TEST_F(ReadCacheTest, WindowNeverShowsBytesOverwrittenOrAppended) {
  ASSERT_TRUE(host_read_ahead(fd_, kWindow));
  ASSERT_EQ(read_at(fd_, 200, 2), expected_read(bytes_, 200, 2));
  const unsigned char change[] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(host_write_at(fd_, 201, change, sizeof change), 3);
  std::copy(change, change + 3, bytes_.begin() + 201);
  EXPECT_EQ(read_at(fd_, 200, 10), expected_read(bytes_, 200, 10));

  ASSERT_EQ(read_at(fd_, 990, 2), expected_read(bytes_, 990, 2));  // the window now ends at the end of file
  ASSERT_EQ(host_write_at(fd_, 1000, change, sizeof change), 3);
  bytes_.insert(bytes_.end(), change, change + 3);
  EXPECT_EQ(read_at(fd_, 990, 20), expected_read(bytes_, 990, 20));
}

constexpr std::size_t kBlock = 100;

// An offered block is handed back for every read until a write over any part of it; from then
// on it is read from the file.
TEST_F(ReadCacheTest, KeptBlockIsServedUntilAWriteDropsIt) {
  ASSERT_TRUE(host_keep_blocks(fd_, kBlock, 4));
  // Offered copies that differ from the file show whether a read was served from memory.
  const std::vector<unsigned char> offered = byte_pattern(kBlock, 99);
  host_keep_block(fd_, 300, offered.data(), kBlock);
  EXPECT_EQ(read_at(fd_, 300, kBlock), offered);
  EXPECT_EQ(read_at(fd_, 300, kBlock), offered) << "dropped when it was read";

  host_keep_block(fd_, 500, offered.data(), kBlock);
  const unsigned char change = 0x11;
  ASSERT_EQ(host_write_at(fd_, 599, &change, 1), 1);
  bytes_[599] = change;
  EXPECT_EQ(read_at(fd_, 500, kBlock), expected_read(bytes_, 500, kBlock)) << "stale after a write";

  // Pieces of a block and blocks off the block grid are always read from the file.
  host_keep_block(fd_, 700, offered.data(), kBlock);
  EXPECT_EQ(read_at(fd_, 700, 10), expected_read(bytes_, 700, 10));
  host_keep_block(fd_, 750, offered.data(), kBlock);
  EXPECT_EQ(read_at(fd_, 750, kBlock), expected_read(bytes_, 750, kBlock));
}

// Of blocks never read back, only the last `count` offered are kept.
TEST_F(ReadCacheTest, KeptBlocksHoldTheLastOffered) {
  ASSERT_TRUE(host_keep_blocks(fd_, kBlock, 2));
  const std::vector<unsigned char> offered = byte_pattern(kBlock, 42);
  for (std::int32_t pos : {0, 100, 200}) host_keep_block(fd_, pos, offered.data(), kBlock);
  EXPECT_EQ(read_at(fd_, 0, kBlock), expected_read(bytes_, 0, kBlock));
  EXPECT_EQ(read_at(fd_, 100, kBlock), offered);
  EXPECT_EQ(read_at(fd_, 200, kBlock), offered);
}

// A model of the kept blocks: two orders, newest last, and the blocks ever read back (a file
// of a few blocks keeps every one of them in the table of blocks read back). An offer of a
// block still kept moves it and leaves its bytes: in use they are the same bytes, the file's,
// and here they show that the copy was not made again.
struct KeptModel {
  using Copy = std::pair<std::int32_t, std::vector<unsigned char>>;
  std::size_t count;
  std::size_t protected_limit;
  std::vector<Copy> probation, protect;
  std::vector<std::int32_t> read_back;

  const Copy* find(std::int32_t pos) const {
    for (const auto* order : {&probation, &protect})
      for (const Copy& c : *order)
        if (c.first == pos) return &c;
    return nullptr;
  }
  void erase(std::int32_t pos) {
    for (auto* order : {&probation, &protect})
      std::erase_if(*order, [&](const Copy& c) { return c.first == pos; });
  }
  void offer(std::int32_t pos, std::vector<unsigned char> bytes) {
    const Copy* held = find(pos);
    if (held != nullptr) bytes = held->second;
    erase(pos);
    if (held == nullptr && probation.size() + protect.size() == count) {
      auto& from = probation.empty() ? protect : probation;
      from.erase(from.begin());
    }
    const bool hot = std::find(read_back.begin(), read_back.end(), pos) != read_back.end();
    (hot ? protect : probation).emplace_back(pos, std::move(bytes));
    if (protect.size() > protected_limit) {
      probation.push_back(protect.front());
      protect.erase(protect.begin());
    }
  }
  void taken(std::int32_t pos) {
    if (std::find(read_back.begin(), read_back.end(), pos) == read_back.end()) read_back.push_back(pos);
  }
};

// Random offers, reads and writes over a few blocks against the model, so that the table's
// probe runs and both orders are exercised by every mix of keeping, handing back, forgetting,
// promoting and reusing slots. Each offer carries bytes of its own, so a read shows which
// copy, if any, served it.
TEST_F(ReadCacheTest, KeptBlocksFollowAModelThroughRandomUse) {
  constexpr int kBlocks = static_cast<int>(kFileSize / kBlock);
  for (std::size_t kept_count : {1u, 5u, 9u}) {
    SCOPED_TRACE(kept_count);
    ASSERT_TRUE(host_keep_blocks(fd_, kBlock, kept_count));
    KeptModel model{kept_count, kept_count - std::max<std::size_t>(1, kept_count / 8), {}, {}, {}};
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
      const auto pos = static_cast<std::int32_t>(random() % kBlocks * kBlock);
      switch (random() % 3) {
        case 0: {  // offer
          std::vector<unsigned char> copy = byte_pattern(kBlock, static_cast<unsigned>(step));
          host_keep_block(fd_, pos, copy.data(), kBlock);
          model.offer(pos, std::move(copy));
          break;
        }
        case 1: {  // read a whole block
          const KeptModel::Copy* kept = model.find(pos);
          const std::vector<unsigned char> want = kept != nullptr ? kept->second : expected_read(bytes_, pos, kBlock);
          ASSERT_EQ(read_at(fd_, pos, kBlock), want) << "step " << step << ", block at " << pos;
          if (kept != nullptr) model.taken(pos);
          break;
        }
        default: {  // write a byte, which forgets the block holding it
          const std::int32_t at = pos + static_cast<std::int32_t>(random() % kBlock);
          const unsigned char change = static_cast<unsigned char>(step);
          ASSERT_EQ(host_write_at(fd_, at, &change, 1), 1);
          bytes_[static_cast<std::size_t>(at)] = change;
          model.erase(pos);
        }
      }
    }
  }
}

// A block read back once and offered again outlasts blocks passed through only once: a run of
// new blocks, however long, pushes out only the probation order.
TEST_F(ReadCacheTest, KeptBlockReadBackOutlastsBlocksPassedOnce) {
  constexpr std::size_t kKept = 3;
  ASSERT_TRUE(host_keep_blocks(fd_, kBlock, kKept));
  const std::vector<unsigned char> hot = byte_pattern(kBlock, 11);
  host_keep_block(fd_, 0, hot.data(), kBlock);
  ASSERT_EQ(read_at(fd_, 0, kBlock), hot);
  host_keep_block(fd_, 0, hot.data(), kBlock);
  const std::vector<unsigned char> passing = byte_pattern(kBlock, 12);
  for (std::int32_t pos = 100; pos < 1000; pos += 100) host_keep_block(fd_, pos, passing.data(), kBlock);
  EXPECT_EQ(read_at(fd_, 0, kBlock), hot);
  EXPECT_EQ(read_at(fd_, 900, kBlock), passing);
  EXPECT_EQ(read_at(fd_, 100, kBlock), expected_read(bytes_, 100, kBlock));
}

// One file open through two descriptors (a database opened under two of its names): a write
// through either descriptor, with a cache of its own or without, drops what it overlaps in the
// other's window and kept blocks.
TEST_F(ReadCacheTest, WriteThroughAnotherDescriptorOfTheFileDropsItsCachedBytes) {
  const std::vector<unsigned char> offered = byte_pattern(kBlock, 77);  // differs from the file
  for (const bool writer_cached : {true, false}) {
    SCOPED_TRACE(writer_cached ? "writer with a cache" : "writer without a cache");
    const int reader = host_open(dir_.file("f").c_str());
    const int other = host_open(dir_.file("f").c_str());
    ASSERT_GE(reader, 0);
    ASSERT_GE(other, 0);
    const int writer = writer_cached ? fd_ : other;
    if (writer_cached) {
      ASSERT_TRUE(host_read_ahead(writer, kWindow));
    }
    ASSERT_TRUE(host_read_ahead(reader, kWindow));
    ASSERT_EQ(read_at(reader, 100, 2), expected_read(bytes_, 100, 2));  // fills the window

    const unsigned char change[2] = {0x5A, static_cast<unsigned char>(writer_cached ? 0xA5 : 0x3C)};
    ASSERT_EQ(host_write_at(writer, 101, change, 2), 2);
    bytes_[101] = change[0];
    bytes_[102] = change[1];
    EXPECT_EQ(read_at(reader, 100, 10), expected_read(bytes_, 100, 10)) << "window stale";

    const int keeper = host_open(dir_.file("f").c_str());
    ASSERT_GE(keeper, 0);
    ASSERT_TRUE(host_keep_blocks(keeper, kBlock, 4));
    host_keep_block(keeper, 400, offered.data(), kBlock);
    host_keep_block(keeper, 600, offered.data(), kBlock);
    ASSERT_EQ(read_at(keeper, 400, kBlock), offered);
    ASSERT_EQ(host_write_at(writer, 450, change, 1), 1);
    bytes_[450] = change[0];
    EXPECT_EQ(read_at(keeper, 400, kBlock), expected_read(bytes_, 400, kBlock)) << "kept block stale";
    EXPECT_EQ(read_at(keeper, 600, kBlock), offered) << "a block the write missed stays kept";

    host_read_ahead(fd_, 0);
    for (int fd : {reader, other, keeper}) ASSERT_EQ(host_close(fd), 0);
  }
}

// Closing drops the cache: a file opened later under the same descriptor reads its own bytes.
TEST_F(ReadCacheTest, CloseForgetsTheDescriptorsCache) {
  ASSERT_TRUE(host_read_ahead(fd_, kWindow));
  ASSERT_EQ(read_at(fd_, 10, 2), expected_read(bytes_, 10, 2));
  const std::vector<unsigned char> other = byte_pattern(kFileSize, 200);
  dir_.write("g", other);
  ASSERT_EQ(host_close(fd_), 0);
  fd_ = host_open(dir_.file("g").c_str());
  ASSERT_GE(fd_, 0);
  EXPECT_EQ(read_at(fd_, 10, 20), expected_read(other, 10, 20));
}

// The test switch sees every read, served from memory or not, so failure points stay put.
TEST_F(ReadCacheTest, EveryReadIsStillAnIoCall) {
  ASSERT_TRUE(host_read_ahead(fd_, kWindow));
  ASSERT_EQ(read_at(fd_, 40, 2), expected_read(bytes_, 40, 2));
  host_fail_io_at(2);
  unsigned char word[2];
  EXPECT_EQ(host_read_at(fd_, 40, word, 2), 2);
  EXPECT_EQ(host_read_at(fd_, 42, word, 2), -1);  // inside the window, failed by the switch
  EXPECT_EQ(host_io_calls(), 2);
  host_fail_io_at(0);
}

// A block handed back from the kept copies is an I/O call like a read of the file: the switch
// counts it, and when it is the call made to fail, the read fails and the block is not lost.
TEST_F(ReadCacheTest, EveryKeptBlockReadIsStillAnIoCall) {
  ASSERT_TRUE(host_keep_blocks(fd_, kBlock, 4));
  const std::vector<unsigned char> block = expected_read(bytes_, 300, kBlock);
  host_keep_block(fd_, 300, block.data(), kBlock);
  host_reset_io_count();
  EXPECT_EQ(read_at(fd_, 300, kBlock), block);
  EXPECT_EQ(host_io_calls(), 1);

  host_keep_block(fd_, 300, block.data(), kBlock);
  host_fail_io_at(1);
  std::vector<unsigned char> got(kBlock);
  EXPECT_EQ(host_read_at(fd_, 300, got.data(), kBlock), -1);
  EXPECT_EQ(host_io_calls(), 1);
  EXPECT_EQ(read_at(fd_, 300, kBlock), block);
  EXPECT_EQ(host_io_calls(), 2);
  host_fail_io_at(0);
}

}  // namespace
}  // namespace vorsa
