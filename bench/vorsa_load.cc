// bench_vorsa_load: adds every record of a benchmark record file to an existing database
// through db_add, as one bulk load, and flushes it. The database (its fields and views) is
// made beforehand with `vorsadb create`; only the load is measured.
//
// usage: bench_vorsa_load NAME RECORDS BUFFERS
// BUFFERS is the block cache's pool size; the block size is the index file's own (2048).
// Exit status 0 when every record was added and the database closed cleanly.
#include <cstdio>
#include <cstdlib>

#include "bench/tsv_lines.h"
#include "engine/db/database.h"
#include "engine/index/index.h"
#include "engine/platform/file_io.h"

int main(int argc, char** argv) {
  using namespace vorsa;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_vorsa_load NAME RECORDS BUFFERS\n");
    return 64;
  }
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  db_init(static_cast<std::int16_t>(std::atoi(argv[3])), 2048);
  host_map_files(true);  // a load reads and writes blocks over and over; each transfer is then a copy
  Database* db = db_open(argv[1]);
  if (db == nullptr || db->index_path == nullptr) {
    std::fprintf(stderr, "bench_vorsa_load: cannot open %s with its index (db_error %d)\n", argv[1], db_error);
    return 2;
  }
  bench::TsvLines lines(in);
  long added = 0;
  while (lines.next()) {
    if (db_add(db, nullptr, lines.fields()) != 1) {
      std::fprintf(stderr, "bench_vorsa_load: record %ld refused (db_error %d, ix_error %d)\n", added + 1, db_error,
                   ix_error);
      return 1;
    }
    ++added;
  }
  std::fclose(in);
  if (db_close(db) != 1 || db_shutdown() != 1) {
    std::fprintf(stderr, "bench_vorsa_load: closing failed (db_error %d)\n", db_error);
    return 1;
  }
  std::printf("%ld records added\n", added);
  return 0;
}
