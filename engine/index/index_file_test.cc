/*
 * Exercises opening, flushing and closing of index files on real files in a temporary directory.
 * Tests craft block 0 byte by byte or change the shared record in memory, make the calls, then
 * compare three views: the return value with ix_last_op, ix_error and ix_cause, the manager's
 * registries, and the bytes on disk. Failure paths are reached by damaged files or by
 * host_fail_io_at, which is set back to 0 before the results are checked. Manager state is
 * process-wide, so the fixture starts and shuts down the manager around each of its tests.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include "engine/cache/block_cache.h"
#include "engine/index/index_internal.h"
#include "engine/platform/file_io.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::TempDir;

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int open_descriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// Serves as a second, distinguishable comparison function; the test that passes it inserts no
// entries and checks the pointer alone.
int reverse_compare(const std::uint8_t* a, std::uint16_t al, const std::uint8_t* b, std::uint16_t bl) {
  return -ix_compare_default(a, al, b, bl);
}

// An empty index of `block_size` with last_block set, sealed: what block 0 should hold after
// a flush of a record with those fields.
Bytes sealed_header(std::int16_t block_size, std::int32_t last_block) {
  Bytes bytes = testing::empty_index_bytes(block_size);
  // Little-endian at offset 6: 7 becomes 07 00 00 00. Sealing has to follow, because the check
  // word covers these bytes; for block size 512 it becomes 0x0200 ^ 0x0007 = 0x0207.
  for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<unsigned char>(last_block >> (8 * i));
  testing::seal_index_header(bytes);
  return bytes;
}

Bytes first_26(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + 26); }

// The manager is started with 5 buffers of 512 bytes for every test and shut down after it.
class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ix_init(5, 512), 1); }
  void TearDown() override {
    // An ASSERT that fails between arming and disarming ends the test body early, so the failure
    // is turned off here before shutdown does its own work.
    host_fail_io_at(0);
    // Several tests end with handles still open. This runs before dir_ is destroyed, so their
    // files still exist at that point.
    if (ix_manager.pool != nullptr) ix_shutdown();
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // The temporary path lives only until ix_open returns; that is enough, as ix_new_file copies the
  // name.
  IndexHandle* open(const std::string& name, CompareFunction compare = nullptr) {
    return ix_open(path(name).c_str(), compare);
  }
  Bytes disk_header(const std::string& name) const {
    Bytes bytes = dir_.read(name);
    bytes.resize(26);
    return bytes;
  }
  bool registries_empty() const { return ix_manager.files == nullptr && ix_manager.handles == nullptr; }

  TempDir dir_;
};

// The fields get values that tell most neighbours apart, so a decode from a wrong offset shows.
// The node blocks stay zero, which does not matter here: ix_read_header looks at block 0 alone.
TEST_F(IndexFileTest, OpenReadsTheHeaderOfAnEmptyIndex) {
  Bytes bytes = testing::empty_index_bytes(256);
  bytes.resize(3 * 256, 0);  // an index that claims two node blocks
  bytes[6] = 2;    // last_block
  bytes[22] = 1;   // tree_height
  bytes[2] = 1;    // root_block
  bytes[10] = 1;   // first_leaf
  bytes[14] = 1;   // last_leaf
  bytes[18] = 2;   // free_head
  // Must come after the last header edit; with a stale check word the open would fail with (7,
  // 12).
  testing::seal_index_header(bytes);
  dir_.write("x.idx", bytes);
  // Non-zero beforehand, so the zeros expected below prove that ix_open resets the pair.
  ix_error = ix_cause = 5;

  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ix_last_op, 6);
  EXPECT_EQ(ix_error, 0);
  EXPECT_EQ(ix_cause, 0);
  EXPECT_EQ(h->compare, ix_compare_default);
  EXPECT_EQ(h->cursor_state, IX_BEFORE_FIRST);
  EXPECT_EQ(h->cursor_block, -1);
  EXPECT_EQ(h->cursor_index, -1);
  RecordAddress address = 99;
  EXPECT_EQ(ix_current(h, &address), IX_BEFORE_FIRST);
  IndexFile* f = h->file;
  EXPECT_EQ(f->block_size, 256);
  EXPECT_EQ(f->root_block, 1);
  EXPECT_EQ(f->last_block, 2);
  EXPECT_EQ(f->first_leaf, 1);
  EXPECT_EQ(f->last_leaf, 1);
  EXPECT_EQ(f->free_head, 2);
  EXPECT_EQ(f->tree_height, 1);
  EXPECT_EQ(f->ref_count, 1);
  EXPECT_STREQ(f->name, path("x.idx").c_str());
  ASSERT_NE(f->cached, nullptr);
  EXPECT_EQ(f->cached->block_size, 256);
  EXPECT_EQ(ix_close(h), 1);
  EXPECT_TRUE(registries_empty());
}

TEST_F(IndexFileTest, HandlesOnOneNameShareOneFileRecord) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* first = open("x.idx");
  ASSERT_NE(first, nullptr);
  // Drops the calls made by the first open, so the count below belongs to the second open alone.
  host_reset_io_count();
  IndexHandle* second = open("x.idx", reverse_compare);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(host_io_calls(), 0);  // neither registered nor read again
  EXPECT_NE(first, second);
  EXPECT_EQ(first->file, second->file);
  EXPECT_EQ(first->file->ref_count, 2);
  EXPECT_EQ(first->compare, ix_compare_default);
  EXPECT_EQ(second->compare, reverse_compare);
  EXPECT_EQ(ix_manager.files->link, nullptr);  // one record

  IndexFile* f = first->file;
  CachedFile* cached = f->cached;
  // Changes the working copy both handles share, as an insertion would; whichever handle closes
  // next writes it to block 0.
  f->last_block = 7;
  EXPECT_EQ(ix_close(first), 1);
  EXPECT_EQ(ix_last_op, 3);
  // The first close flushes, but the file stays open for the other handle.
  EXPECT_EQ(disk_header("x.idx"), first_26(sealed_header(512, 7)));
  // No handle was made since the close, so the freed address cannot have been given to a new one
  // and pass the lookup.
  EXPECT_FALSE(ix_handle_valid(first));
  EXPECT_TRUE(ix_check_handle(second));
  EXPECT_EQ(f->ref_count, 1);
  EXPECT_EQ(f->cached, cached);

  int descriptors = open_descriptors();
  f->last_block = 8;
  EXPECT_EQ(ix_close(second), 1);
  EXPECT_EQ(open_descriptors(), descriptors - 1);
  EXPECT_TRUE(registries_empty());
  EXPECT_EQ(dir_.read("x.idx"), sealed_header(512, 8));
}

// Names are compared as strings by strcmp, so a path with an extra "." component misses the
// existing record although it leads to the same file.
TEST_F(IndexFileTest, DifferentFormsOfANameGiveSeparateRecords) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* plain = open("x.idx");
  IndexHandle* dotted = ix_open((dir_.path() / "." / "x.idx").string().c_str(), nullptr);
  ASSERT_TRUE(plain && dotted);
  EXPECT_NE(plain->file, dotted->file);
  EXPECT_EQ(plain->file->ref_count, 1);
  EXPECT_EQ(dotted->file->ref_count, 1);
  EXPECT_NE(plain->file->cached, dotted->file->cached);
}

TEST_F(IndexFileTest, FailedOpenTakesApartWhatItMade) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool exists;
    std::int16_t error, cause;
  };
  Bytes truncated = testing::empty_index_bytes(512);
  truncated.resize(100);
  Bytes small = testing::empty_index_bytes(26);
  small[0] = 20;  // a block size too small for the header, with a matching check word
  small.resize(20);
  Bytes small_sealed(26, 0);
  small_sealed[0] = 20;
  testing::seal_index_header(small_sealed);
  std::memcpy(small.data(), small_sealed.data(), 20);
  // The first two cases fail in bc_register, which needs a whole two-byte block size. 1024 exceeds
  // the configured 512 and gives cause 13. The last two get past registration, so undo_open must
  // also unregister: 100 bytes cannot supply a block of 512, and a size of 20 is below the 26
  // bytes of a header.
  const Case cases[] = {
      {"missing file", {}, false, 2, 2},
      {"file of one byte", {0x00}, true, 2, 2},
      {"block size above the configured one", testing::empty_index_bytes(1024), true, 2, 13},
      {"block 0 shorter than the block size", truncated, true, 7, 6},
      {"block size smaller than the header", small, true, 7, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) dir_.write("x.idx", c.bytes);
    else std::filesystem::remove(path("x.idx"));
    // Taken anew for each case, to show that a file registered by the failed open is closed again.
    int descriptors = open_descriptors();
    EXPECT_EQ(open("x.idx"), nullptr);
    EXPECT_EQ(ix_last_op, 6);
    EXPECT_EQ(ix_error, c.error);
    EXPECT_EQ(ix_cause, c.cause);
    EXPECT_TRUE(registries_empty());
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// Flipping one bit in a covered byte flips one bit of the XOR, and flipping one in the check word
// changes the stored side; either way they differ. Offset 0 turns size 256 into 257, so the XOR is
// 0x0101 against the stored 0x0100.
TEST_F(IndexFileTest, AnyChangedHeaderByteFailsTheCheckWord) {
  // Byte 1 is left out: changing the high byte of the block size fails earlier, at
  // registration.
  for (int offset : {0, 2, 3, 4, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22, 23, 24, 25}) {
    SCOPED_TRACE(offset);
    Bytes bytes = testing::empty_index_bytes(256);
    bytes.resize(512, 0);  // room for a block size of 257
    bytes[static_cast<std::size_t>(offset)] ^= 0x01;
    dir_.write("x.idx", bytes);
    EXPECT_EQ(open("x.idx"), nullptr);
    EXPECT_EQ(ix_error, 7);
    EXPECT_EQ(ix_cause, 12);
    EXPECT_TRUE(registries_empty());
  }
}

TEST_F(IndexFileTest, OpenAcceptsABlockSizeUpToTheConfiguredOne) {
  // 26 is the lower limit, where the header fills the whole block; 512 equals the configured size.
  for (std::int16_t size : {26, 128, 512}) {
    SCOPED_TRACE(size);
    testing::write_empty_index(path("x.idx"), size);
    IndexHandle* h = open("x.idx");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->file->block_size, size);
    EXPECT_EQ(ix_close(h), 1);
    // Closing rewrites block 0 even when nothing changed, so the bytes must come out identical.
    EXPECT_EQ(dir_.read("x.idx"), testing::empty_index_bytes(size));
  }
}

TEST_F(IndexFileTest, HeaderOnDiskChangesOnlyAtFlushAfterTheNodeBlocks) {
  Bytes bytes = testing::empty_index_bytes(512);
  bytes.resize(2 * 512, 0);
  dir_.write("x.idx", bytes);
  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  std::uint8_t* node = bc_get(h->file->cached, 1);
  ASSERT_NE(node, nullptr);
  node[100] = 'n';
  // The last argument 0 marks the block changed but leaves the write to a later flush;
  // ix_write_header passes 1 to write at once.
  ASSERT_EQ(bc_release(h->file->cached, node, 0), 1);
  h->file->last_block = 1;
  EXPECT_EQ(dir_.read("x.idx"), bytes);

  // The first write of the flush is the node block; it fails, the header is written all the
  // same, and the flush reports the node blocks' failure.
  host_fail_io_at(1);
  // bc_flush fails and keeps (49, 10); the header write that follows succeeds and does not clear
  // it, so finish returns -1 with that pair.
  EXPECT_EQ(ix_flush(h), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_last_op, 5);
  EXPECT_EQ(ix_error, 49);
  EXPECT_EQ(ix_cause, 10);
  Bytes on_disk = dir_.read("x.idx");
  EXPECT_EQ(first_26(on_disk), first_26(sealed_header(512, 1)));
  EXPECT_EQ(on_disk[512 + 100], 0);

  // The failed write left the node block dirty in the cache, so a second flush can still write it.
  EXPECT_EQ(ix_flush(h), 1);
  EXPECT_EQ(ix_error, 0);
  EXPECT_EQ(dir_.read("x.idx")[512 + 100], 'n');
}

TEST_F(IndexFileTest, InsertionsReachTheHeaderOnDiskOnlyAtFlushOrClose) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  // One key with three addresses makes three separate entries, few enough to stay in a single
  // leaf, block 1.
  for (RecordAddress a = 1; a <= 3; ++a) ASSERT_EQ(ix_insert(h, "key", 3, a, 1), 1);
  EXPECT_EQ(h->file->root_block, 1);
  EXPECT_EQ(disk_header("x.idx"), first_26(testing::empty_index_bytes(512)));

  EXPECT_EQ(ix_flush(h), 1);
  Bytes header = disk_header("x.idx");
  EXPECT_EQ(get_i32(header.data() + kHeaderRootBlock), 1);
  EXPECT_EQ(get_i16(header.data() + kHeaderTreeHeight), 1);
  EXPECT_EQ(ix_header_xor(header.data(), kHeaderCheckedWords), get_i16(header.data() + kHeaderCheck));

  // Inserted after the flush, so only the flush inside ix_close can bring it to disk.
  ASSERT_EQ(ix_insert(h, "later", 5, 4, 1), 1);
  EXPECT_EQ(ix_close(h), 1);
  // Reopened, the tree holds all four entries.
  h = open("x.idx");
  ASSERT_NE(h, nullptr);
  RecordAddress address = 0;
  int count = 0;
  while (ix_next(h, &address) == 1) ++count;
  EXPECT_EQ(count, 4);
}

TEST_F(IndexFileTest, FailedHeaderWriteFailsTheFlush) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  // Makes the record differ from the disk, so the comparison at the end would reveal a header that
  // was written after all.
  h->file->last_block = 2;
  host_fail_io_at(1);  // no dirty blocks: the header is the one write
  EXPECT_EQ(ix_flush(h), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_error, 8);
  EXPECT_EQ(ix_cause, 8);
  EXPECT_EQ(dir_.read("x.idx"), testing::empty_index_bytes(512));
}

TEST_F(IndexFileTest, CloseWhoseFlushFailsLeavesTheHandleOpen) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  host_fail_io_at(1);
  EXPECT_EQ(ix_close(h), -1);
  host_fail_io_at(0);
  // The inner ix_flush sets the operation to 5; ix_close puts 3 back before it returns the
  // failure.
  EXPECT_EQ(ix_last_op, 3);
  EXPECT_EQ(ix_error, 8);
  EXPECT_EQ(ix_cause, 8);
  EXPECT_TRUE(ix_check_handle(h));
  EXPECT_EQ(h->file->ref_count, 1);
  // The handle and its count survived the failed close, so the same call can simply be repeated.
  EXPECT_EQ(ix_close(h), 1);
  EXPECT_TRUE(registries_empty());
}

TEST_F(IndexFileTest, CloseWithABlockStillPinnedFailsToUnregisterButFreesEverything) {
  Bytes bytes = testing::empty_index_bytes(512);
  bytes.resize(2 * 512, 0);
  dir_.write("x.idx", bytes);
  IndexHandle* h = open("x.idx");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(bc_get(h->file->cached, 1), nullptr);  // never released
  int descriptors = open_descriptors();
  // Unlike a failed flush, this -1 comes after the handle was freed: the flush succeeds,
  // bc_unregister reports the pinned block, and the record is freed regardless. The caller must
  // not use h again.
  EXPECT_EQ(ix_close(h), -1);
  EXPECT_EQ(ix_last_op, 3);
  EXPECT_EQ(ix_error, 18);
  EXPECT_EQ(ix_cause, 11);
  EXPECT_TRUE(registries_empty());
  EXPECT_EQ(open_descriptors(), descriptors - 1);
}

TEST_F(IndexFileTest, OperationsOnClosedHandlesAndFilesFail) {
  testing::write_empty_index(path("x.idx"), 512);
  IndexHandle* h = open("x.idx");
  IndexHandle* closed = open("x.idx");  // freed below while h stays, so never reused for h
  ASSERT_TRUE(h && closed);
  ASSERT_EQ(ix_close(closed), 1);
  // Neither on the registry nor backed by a cached file, so file_open refuses it.
  IndexFile detached{};
  IndexFile* real = h->file;

  struct Case {
    const char* name;
    int (*call)(IndexHandle*);
    std::int16_t op;
  };
  const Case cases[] = {{"flush", ix_flush, 5}, {"close", ix_close, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(closed), -1);
    EXPECT_EQ(ix_last_op, c.op);
    EXPECT_EQ(ix_error, 10);
    EXPECT_EQ(ix_cause, 15);
    // The handle is still registered, so the first check passes and the file check is the one that
    // fails, with cause 14 instead of 15.
    h->file = &detached;
    EXPECT_EQ(c.call(h), -1);
    EXPECT_EQ(ix_error, 10);
    EXPECT_EQ(ix_cause, 14);
    // Needed before the next case and the final close, which must reach the registered record.
    h->file = real;
  }
  EXPECT_EQ(ix_free_handle(closed), -1);
  EXPECT_EQ(ix_error, 12);
  EXPECT_EQ(ix_cause, 15);
  EXPECT_EQ(ix_read_header(&detached), -1);
  EXPECT_EQ(ix_error, 7);
  EXPECT_EQ(ix_cause, 14);
  EXPECT_EQ(ix_write_header(&detached), -1);
  EXPECT_EQ(ix_error, 8);
  EXPECT_EQ(ix_cause, 14);
  EXPECT_EQ(ix_close(h), 1);
}

// A file that holds only its block size becomes an empty index, byte for byte as the test
// support writes one.
TEST_F(IndexFileTest, FormatHeaderMakesAnEmptyIndex) {
  Bytes bytes(2);
  bytes[0] = 0x00;
  bytes[1] = 0x01;  // 256
  dir_.write("new.idx", bytes);
  // Built by hand, as ix_open would try to read a header that the two-byte file does not hold. The
  // reference count stays 0 and no handle exists.
  IndexFile* f = ix_new_file(path("new.idx").c_str());
  ASSERT_NE(f, nullptr);
  f->cached = bc_register(f->name, ix_manager.pool);
  ASSERT_NE(f->cached, nullptr);
  // A leftover value that formatting has to clear.
  f->root_block = 9;
  EXPECT_EQ(ix_format_header(f, 256), 1);
  EXPECT_EQ(f->root_block, 0);
  // The block size is the only non-zero word, so the XOR equals it.
  EXPECT_EQ(f->header_check, 256);
  // No flush is needed: the header block is released with an immediate write, growing the file
  // from 2 to 256 bytes.
  EXPECT_EQ(dir_.read("new.idx"), testing::empty_index_bytes(256));
  EXPECT_EQ(ix_read_header(f), 1);

  host_fail_io_at(1);
  EXPECT_EQ(ix_format_header(f, 256), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_error, 9);
  EXPECT_EQ(ix_cause, 8);
  // Unregistering comes first, since ix_free_file frees the record without touching its cached
  // file.
  EXPECT_EQ(bc_unregister(f->cached), 1);
  ix_free_file(f);
}

TEST(IndexHeader, XorOfWords) {
  const std::uint8_t words[] = {0x34, 0x12, 0x0f, 0x00, 0x00, 0xf0};
  EXPECT_EQ(ix_header_xor(words, 0), 0);
  EXPECT_EQ(ix_header_xor(words, 1), 0x1234);
  // 0x1234 ^ 0x000f = 0x123b, and ^ 0xf000 gives 0xe23b. As a signed 16-bit result that is
  // negative, so it is cast back before being compared with the positive int.
  EXPECT_EQ(static_cast<std::uint16_t>(ix_header_xor(words, 3)), 0x1234 ^ 0x000f ^ 0xf000);
}

}  // namespace
}  // namespace vorsa
