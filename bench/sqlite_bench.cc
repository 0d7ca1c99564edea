// bench_sqlite: the benchmark's SQLite side, the same work as the engine's bulk load and
// repair on the same rows.
//
// usage: bench_sqlite load DBFILE RECORDS [--mapped]
//                                           creates the table and its indexes (page size 2048)
//                                           and inserts every record in one transaction;
//                                           --mapped reads the file through a mapping
//                                           (mmap_size 2 GiB; SQLite's default is none), for
//                                           comparison with the engine's mapped files
//        bench_sqlite repair DBFILE         cuts descriptions of 512 characters or more to
//                                           511 in one UPDATE, in one transaction
// The table mirrors the database's fields; the indexes mirror its views: bbsfiles (name),
// bydate (date, size) and bydesc (desc). Syncing is off, as the engine does not sync either.
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "bench/tsv_lines.h"

namespace {

bool exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "bench_sqlite: %s: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool load(sqlite3* db, const char* records, bool mapped) {
  std::FILE* in = std::fopen(records, "rb");
  if (in == nullptr) {
    std::perror(records);
    return false;
  }
  if ((mapped && !exec(db, "PRAGMA mmap_size = 2147483648")) || !exec(db, "PRAGMA page_size = 2048") ||
      !exec(db, "PRAGMA synchronous = OFF") ||
      !exec(db, "CREATE TABLE files (desc TEXT, name TEXT, size TEXT, date TEXT, area TEXT)") ||
      !exec(db, "CREATE INDEX bbsfiles ON files (name)") || !exec(db, "CREATE INDEX bydate ON files (date, size)") ||
      !exec(db, "CREATE INDEX bydesc ON files (desc)") || !exec(db, "BEGIN")) {
    std::fclose(in);
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_sqlite: %s\n", sqlite3_errmsg(db));
    std::fclose(in);
    return false;
  }
  vorsa::bench::TsvLines lines(in);
  long added = 0;
  bool ok = true;
  while (ok && lines.next()) {
    if (lines.field_count() != 5) {
      std::fprintf(stderr, "bench_sqlite: record %ld has %zu fields\n", added + 1, lines.field_count());
      ok = false;
      break;
    }
    for (int i = 0; i < 5; ++i)
      sqlite3_bind_text(insert, i + 1, lines.fields()[i], lines.lengths()[static_cast<std::size_t>(i)],
                        SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "bench_sqlite: record %ld: %s\n", added + 1, sqlite3_errmsg(db));
    ++added;
  }
  sqlite3_finalize(insert);
  std::fclose(in);
  if (ok) std::printf("%ld records added\n", added);
  return ok && exec(db, "COMMIT");
}

bool repair(sqlite3* db) {
  if (!exec(db, "PRAGMA synchronous = OFF") || !exec(db, "BEGIN") ||
      !exec(db, "UPDATE files SET desc = substr(desc, 1, 511) WHERE length(desc) >= 512"))
    return false;
  std::printf("%d records mended\n", sqlite3_changes(db));
  return exec(db, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  const bool mapped = argc == 5 && std::strcmp(argv[4], "--mapped") == 0;
  const bool is_load = (argc == 4 || mapped) && std::strcmp(argv[1], "load") == 0;
  const bool is_repair = argc == 3 && std::strcmp(argv[1], "repair") == 0;
  if (!is_load && !is_repair) {
    std::fprintf(stderr, "usage: bench_sqlite load DBFILE RECORDS [--mapped] | repair DBFILE\n");
    return 64;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) {
    std::fprintf(stderr, "bench_sqlite: cannot open %s\n", argv[2]);
    return 2;
  }
  const bool ok = is_load ? load(db, argv[3], mapped) : repair(db);
  return sqlite3_close(db) == SQLITE_OK && ok ? 0 : 1;
}
