// Google Benchmark programs for the engine: the index operations over a tree of a million
// keys, and the database layer's bulk add and view walk, each at block sizes 512 and 2048 and
// with pools of 24 and 1,000 buffers.
//
// Every benchmark works on real files in one temporary directory (drive C: is mapped to it).
// Trees that a benchmark only reads, or changes on a copy, are built once per block size by
// inserting the keys in key order and then copied, so that set-up stays out of the figures.
// Each benchmark runs its whole workload once per iteration and reports items per second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/db/database.h"
#include "engine/index/index.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"
#include "tools/vorsadb/create.h"

namespace vorsa {
namespace {

constexpr int kTreeKeys = 1000000;      // keys in the index benchmarks' tree
constexpr int kRandomOps = 100000;      // finds, deletes and replacements per run
constexpr int kDatabaseRecords = 100000;
constexpr int kKeyLength = 8;

testing::TempDir* bench_dir = nullptr;

// Key i is its number in eight decimal digits, so key order is numeric order.
struct Key {
  char bytes[kKeyLength + 1];
  explicit Key(int i) { std::snprintf(bytes, sizeof bytes, "%08d", i); }
};

std::vector<int> shuffled(int count, unsigned seed) {
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

std::int16_t block_size_of(const benchmark::State& state) { return static_cast<std::int16_t>(state.range(0)); }
std::int16_t pool_of(const benchmark::State& state) { return static_cast<std::int16_t>(state.range(1)); }

// One index manager session on one index file; shuts down (writing every block) when it ends.
class IndexSession {
 public:
  IndexSession(const std::string& path, std::int16_t block_size, std::int16_t buffers) {
    if (ix_init(buffers, block_size) != 1) std::abort();
    handle_ = ix_open(path.c_str(), nullptr);
    if (handle_ == nullptr) std::abort();
  }
  ~IndexSession() {
    ix_close(handle_);
    ix_shutdown();
  }
  IndexHandle* handle() const { return handle_; }

 private:
  IndexHandle* handle_;
};

std::string fresh_index(std::int16_t block_size) {
  const std::string path = bench_dir->file("fresh.idx");
  testing::write_empty_index(path, block_size);
  return path;
}

// The path of a tree of kTreeKeys keys at this block size, built on first use.
std::string built_tree(std::int16_t block_size) {
  static std::map<int, std::string> built;
  auto found = built.find(block_size);
  if (found != built.end()) return found->second;
  const std::string path = bench_dir->file("tree" + std::to_string(block_size) + ".idx");
  testing::write_empty_index(path, block_size);
  {
    IndexSession session(path, block_size, 1000);
    for (int i = 0; i < kTreeKeys; ++i) {
      Key key(i);
      if (ix_insert(session.handle(), key.bytes, kKeyLength, i, 0) != 1) std::abort();
    }
  }
  built[block_size] = path;
  return path;
}

std::string tree_copy(std::int16_t block_size) {
  const std::string copy = bench_dir->file("copy.idx");
  std::filesystem::copy_file(built_tree(block_size), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

void insert_all(benchmark::State& state, const std::vector<int>& order) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = fresh_index(block_size_of(state));
    state.ResumeTiming();
    IndexSession session(path, block_size_of(state), pool_of(state));
    for (int i : order) {
      Key key(i);
      if (ix_insert(session.handle(), key.bytes, kKeyLength, i, 0) != 1) state.SkipWithError("ix_insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(order.size()));
}

void BM_IxInsertKeyOrder(benchmark::State& state) {
  std::vector<int> order(kTreeKeys);
  std::iota(order.begin(), order.end(), 0);
  insert_all(state, order);
}

void BM_IxInsertRandom(benchmark::State& state) { insert_all(state, shuffled(kTreeKeys, 1)); }

void BM_IxFindRandom(benchmark::State& state) {
  const std::string path = built_tree(block_size_of(state));
  const std::vector<int> order = shuffled(kTreeKeys, 2);
  IndexSession session(path, block_size_of(state), pool_of(state));
  for (auto _ : state) {
    for (int n = 0; n < kRandomOps; ++n) {
      Key key(order[static_cast<std::size_t>(n)]);
      RecordAddress address = 0;
      if (ix_find(session.handle(), key.bytes, kKeyLength, &address) != IX_FOUND) state.SkipWithError("not found");
      benchmark::DoNotOptimize(address);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRandomOps);
}

void BM_IxNextScan(benchmark::State& state) {
  const std::string path = built_tree(block_size_of(state));
  IndexSession session(path, block_size_of(state), pool_of(state));
  for (auto _ : state) {
    RecordAddress address = 0;
    Key first(0);
    int seen = ix_find(session.handle(), first.bytes, kKeyLength, &address) == IX_FOUND ? 1 : 0;
    while (ix_next(session.handle(), &address) == IX_ON_ENTRY) ++seen;
    if (seen != kTreeKeys) state.SkipWithError("the scan missed keys");
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}

void BM_IxDeleteRandom(benchmark::State& state) {
  const std::vector<int> order = shuffled(kTreeKeys, 3);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = tree_copy(block_size_of(state));
    state.ResumeTiming();
    IndexSession session(path, block_size_of(state), pool_of(state));
    for (int n = 0; n < kRandomOps; ++n) {
      const int i = order[static_cast<std::size_t>(n)];
      Key key(i);
      if (ix_delete(session.handle(), key.bytes, kKeyLength, i) != 1) state.SkipWithError("ix_delete failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRandomOps);
}

// Each replacement gives a random key a new key elsewhere in the tree (an odd number between
// the even ones), so it is a deletion and an insertion in another leaf.
void BM_IxReplaceRandom(benchmark::State& state) {
  const std::vector<int> order = shuffled(kTreeKeys, 4);
  const std::vector<int> targets = shuffled(kTreeKeys, 5);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = tree_copy(block_size_of(state));
    state.ResumeTiming();
    IndexSession session(path, block_size_of(state), pool_of(state));
    for (int n = 0; n < kRandomOps; ++n) {
      const int i = order[static_cast<std::size_t>(n)];
      char new_key[kKeyLength + 2];
      std::snprintf(new_key, sizeof new_key, "%08d+", targets[static_cast<std::size_t>(n)]);
      Key old_key(i);
      if (ix_replace(session.handle(), old_key.bytes, kKeyLength, i, new_key, kKeyLength + 1, i, 0) != 1)
        state.SkipWithError("ix_replace failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRandomOps);
}

// File records for a database with the views the repair utility meets: bbsfiles (name),
// bydate (date, size) and bydesc (desc). Every tenth description is long: 512 to 2,000
// characters in blocks of 2048 bytes; in smaller blocks as long as the view bydesc can still
// take it as a key (block size - 28 bytes, less the view number and the terminating NUL).
std::vector<std::vector<std::string>> file_records(std::int16_t block_size) {
  const std::size_t longest = std::min<std::size_t>(2000, static_cast<std::size_t>(block_size) - 28 - 2);
  const std::size_t shortest_long = std::min<std::size_t>(512, longest / 2);
  std::vector<std::vector<std::string>> records;
  std::mt19937 random(6);
  for (int i = 0; i < kDatabaseRecords; ++i) {
    char name[16], size[12], date[12];
    std::snprintf(name, sizeof name, "F%07d.ZIP", static_cast<int>((i * 7919L) % 10000000));
    std::snprintf(size, sizeof size, "%u", static_cast<unsigned>(1000 + random() % 900000));
    const auto year = static_cast<unsigned>(1990 + random() % 8), month = static_cast<unsigned>(1 + random() % 12),
               day = static_cast<unsigned>(1 + random() % 28);
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", year, month, day);
    const std::size_t desc_length =
        i % 10 == 9 ? shortest_long + random() % (longest - shortest_long + 1) : 20 + random() % 101;
    std::string desc(desc_length, 'a');
    for (char& c : desc) c = static_cast<char>('a' + random() % 26);
    records.push_back({desc, name, size, date, "UTIL"});
  }
  return records;
}

int database_serial = 0;

std::string new_database(std::int16_t block_size) {
  const std::string name = "C:\\DB" + std::to_string(++database_serial);
  vorsadb::CreateRequest request;
  request.name = name;
  request.fields = {"desc", "name", "size", "date", "area"};
  request.block_size = block_size;
  request.views = {{"bbsfiles", {"name"}}, {"bydate", {"date", "size"}}, {"bydesc", {"desc"}}};
  std::string error;
  if (!vorsadb::create_database(request, &error)) {
    std::fprintf(stderr, "cannot create %s: %s\n", name.c_str(), error.c_str());
    std::abort();
  }
  return name;
}

void add_records(Database* db, const std::vector<std::vector<std::string>>& records) {
  std::vector<char*> fields;
  for (const auto& record : records) {
    fields.clear();
    for (const auto& f : record) fields.push_back(const_cast<char*>(f.c_str()));
    fields.push_back(nullptr);
    if (db_add(db, nullptr, fields.data()) != 1) {
      std::fprintf(stderr, "db_add failed: db_error %d, ix_error %d\n", db_error, ix_error);
      std::abort();
    }
  }
}

void BM_DbAdd(benchmark::State& state) {
  const auto records = file_records(block_size_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = new_database(block_size_of(state));
    state.ResumeTiming();
    db_init(pool_of(state), block_size_of(state));
    Database* db = db_open(name.c_str());
    if (db == nullptr) std::abort();
    add_records(db, records);
    db_shutdown();
  }
  state.SetItemsProcessed(state.iterations() * kDatabaseRecords);
}

// Walks the view "bbsfiles" from its first record to its last, reading every record.
void BM_DbViewWalkRead(benchmark::State& state) {
  static std::map<int, std::string> filled;
  const std::int16_t block_size = block_size_of(state);
  if (filled.count(block_size) == 0) {
    filled[block_size] = new_database(block_size);
    db_init(1000, block_size);
    add_records(db_open(filled[block_size].c_str()), file_records(block_size));
    db_shutdown();
  }
  db_init(pool_of(state), block_size);
  Database* db = db_open(filled[block_size].c_str());
  View* view = db_find_view(db, "bbsfiles");
  std::vector<char*> fields(8);
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    int read = 0;
    for (int at = db_first(db, view); at == DB_ON_RECORD; at = db_next(db, view)) {
      if (db_read(db, view, fields.data(), buffer.data(), static_cast<std::int16_t>(buffer.size())) != 1)
        state.SkipWithError("db_read failed");
      ++read;
    }
    if (read != kDatabaseRecords) state.SkipWithError("the walk missed records");
  }
  db_shutdown();
  state.SetItemsProcessed(state.iterations() * kDatabaseRecords);
}

// Block sizes 512 and 2048, pools of 24 and 1,000 buffers.
void configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"block", "pool"});
  for (int block : {512, 2048})
    for (int pool : {24, 1000}) b->Args({block, pool});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_IxInsertKeyOrder)->Apply(configurations);
BENCHMARK(BM_IxInsertRandom)->Apply(configurations);
BENCHMARK(BM_IxFindRandom)->Apply(configurations);
BENCHMARK(BM_IxNextScan)->Apply(configurations);
BENCHMARK(BM_IxDeleteRandom)->Apply(configurations);
BENCHMARK(BM_IxReplaceRandom)->Apply(configurations);
BENCHMARK(BM_DbAdd)->Apply(configurations);
BENCHMARK(BM_DbViewWalkRead)->Apply(configurations);

}  // namespace
}  // namespace vorsa

int main(int argc, char** argv) {
  vorsa::testing::TempDir dir;
  vorsa::bench_dir = &dir;
  // Drive C: is the temporary directory, so databases are named C:\DB1, C:\DB2, ...
  const std::string drives = "C=" + dir.path().string();
  ::setenv("VORSA_DRIVES", drives.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
