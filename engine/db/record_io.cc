// Record I/O of the data file: the header read when a database opens, slot lengths, record
// bodies split into fields, writing records, and the public reads db_record_size and db_read.
// The byte layout is in engine/db/data_file.h. Every read and write is positioned and goes
// through engine/platform/file_io.h.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/db/data_file.h"
#include "engine/db/db_internal.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

// The one fetched record of the layer (update and delete use it, one at a time).
FetchedRecord fetched_holder = {nullptr, 0, nullptr};
bool fetched_in_use = false;

}  // namespace

// Stores the path, opens the file and reads N, F and the name block. On failure the database
// keeps what was made (path, descriptor, tables) for db_open to take apart; db_error is 5, 7
// or 10.
int db_read_header(Database* db, const char* path) {
  db->data_path = strdup(path);
  if (db->data_path == nullptr) return db_fail(5);
  int fd = host_open(path);
  if (fd < 0) return db_fail(10);
  db->descriptor = static_cast<std::int16_t>(fd);
  // A record is read as its length word and then its body, often twice over (its size, then
  // the record); one window read covers all of it for most records. Without the window every
  // read goes to the file.
  host_read_ahead(fd, kSlotReadAhead);

  unsigned char header[kDataHeaderSize];
  if (host_read_at(fd, 0, header, sizeof header) != kDataHeaderSize) return db_fail(7);
  std::uint16_t name_block_size = data_get_u16(header + kDataNameBlockSizeOffset);
  auto field_count = static_cast<std::int16_t>(data_get_u16(header + kDataFieldCountOffset));
  // A negative field count names no record layout at all: the header is unusable.
  if (field_count < 0) return db_fail(7);
  db->field_count = field_count;

  // The name block gets field_count + 1 zero bytes behind the file's N bytes, so that walking
  // it for F names stays inside the block even when the file's block holds fewer names: a
  // missing name reads as an empty one.
  std::size_t block_bytes = name_block_size + static_cast<std::size_t>(field_count) + 1;
  db->field_names = static_cast<char**>(std::calloc(static_cast<std::size_t>(field_count) + 1, sizeof(char*)));
  db->name_block = static_cast<char*>(std::calloc(block_bytes, 1));
  if (db->field_names == nullptr || db->name_block == nullptr) return db_fail(5);
  if (host_read_at(fd, kDataHeaderSize, db->name_block, name_block_size) != name_block_size) return db_fail(7);

  db->first_record = static_cast<RecordAddress>(name_block_size) + kDataHeaderSize;
  char* name = db->name_block;
  for (int i = 0; i < field_count; ++i) {
    db->field_names[i] = name;
    name += std::strlen(name) + 1;
  }
  db->field_names[field_count] = nullptr;
  return 1;
}

int db_read_slot_length(int fd, RecordAddress address, std::int16_t* length) {
  unsigned char word[kSlotLengthSize];
  if (host_read_at(fd, address, word, sizeof word) != kSlotLengthSize) {
    *length = 0;
    return db_fail(7);
  }
  *length = static_cast<std::int16_t>(data_get_u16(word));
  return 1;
}

int db_read_record_bytes(int fd, RecordAddress address, int count, char* buffer) {
  if (count < 0 || static_cast<long long>(address) + kSlotLengthSize > INT32_MAX) return db_fail(7);
  if (host_read_at(fd, address + kSlotLengthSize, buffer, static_cast<std::size_t>(count)) != count)
    return db_fail(7);
  return count;
}

int db_write_slot_length(int fd, RecordAddress address, std::int16_t value) {
  unsigned char word[kSlotLengthSize];
  data_put_u16(word, static_cast<std::uint16_t>(value));
  if (host_write_at(fd, address, word, sizeof word) != kSlotLengthSize) return db_fail(7);
  return 1;
}

bool SlotImage::compose(char** fields, int field_count, bool with_tail) {
  std::size_t body = 0;
  for (int i = 0; i < field_count; ++i) body += (fields[i] == nullptr ? 0 : std::strlen(fields[i])) + 1;
  size_ = kSlotLengthSize + body + (with_tail ? kSlotLengthSize : 0);
  with_tail_ = with_tail;
  bytes_.reset(new (std::nothrow) unsigned char[size_]);
  if (bytes_ == nullptr) {
    size_ = 0;
    db_fail(5);
    return false;
  }
  unsigned char* at = bytes_.get() + kSlotLengthSize;
  for (int i = 0; i < field_count; ++i) {
    const std::size_t n = fields[i] == nullptr ? 0 : std::strlen(fields[i]);
    if (n > 0) std::memcpy(at, fields[i], n);
    at[n] = 0;
    at += n + 1;
  }
  return true;
}

int SlotImage::write(int fd, RecordAddress address, std::int16_t slot_length, std::int16_t tail_length) {
  assert(bytes_ != nullptr);
  assert(!with_tail_ || size_ == 2 * kSlotLengthSize + static_cast<std::size_t>(slot_length));
  data_put_u16(bytes_.get(), static_cast<std::uint16_t>(slot_length));
  if (with_tail_) data_put_u16(bytes_.get() + size_ - kSlotLengthSize, static_cast<std::uint16_t>(tail_length));
  long written = host_write_at(fd, address, bytes_.get(), size_);
  if (written != static_cast<long>(size_)) return db_fail(7);
  return 1;
}

// REQUIRES: buffer[count] is readable and holds a NUL (every caller terminates its buffer), so
// that a field running up to the end of the count is a terminated string.
void db_split_record(char* buffer, int count, char** fields, int field_count) {
  int i = 0;
  char* at = buffer;
  int remaining = count;
  while (i < field_count && remaining > 0) {
    fields[i] = at;
    auto* nul = static_cast<char*>(std::memchr(at, 0, static_cast<std::size_t>(remaining)));
    int passed = nul == nullptr ? remaining : static_cast<int>(nul - at) + 1;
    at += passed;
    remaining -= passed;
    ++i;
  }
  for (; i <= field_count; ++i) fields[i] = nullptr;
}

long db_record_body_size(char** fields, int field_count) {
  long total = 0;
  for (int i = 0; i < field_count; ++i) {
    total += (fields[i] == nullptr ? 0 : static_cast<long>(std::strlen(fields[i]))) + 1;
    if (total > kMaxSlotBody) return -1;
  }
  return total;
}

// Reads the slot at address into the layer's one holder. A negative length (a hole where a
// record was expected) is a bad slot: db_error 7. None with db_error 5 or 7; nothing is held
// then.
FetchedRecord* db_fetch_record(int fd, RecordAddress address, int field_count) {
  assert(!fetched_in_use);
  std::int16_t length = 0;
  if (db_read_slot_length(fd, address, &length) != 1) return nullptr;
  if (length < 0) {
    db_fail(7);
    return nullptr;
  }
  // One byte more than the body, holding a NUL, so that the last field is always terminated.
  auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  auto* fields = static_cast<char**>(std::calloc(static_cast<std::size_t>(field_count) + 1, sizeof(char*)));
  if (buffer == nullptr || fields == nullptr) {
    std::free(buffer);
    std::free(fields);
    db_fail(5);
    return nullptr;
  }
  if (db_read_record_bytes(fd, address, length, buffer) != length) {
    std::free(buffer);
    std::free(fields);
    return nullptr;
  }
  buffer[length] = 0;
  db_split_record(buffer, length, fields, field_count);
  fetched_holder = {buffer, length, fields};
  fetched_in_use = true;
  return &fetched_holder;
}

int db_release_fetched(FetchedRecord* record) {
  assert(record == &fetched_holder && fetched_in_use);
  std::free(record->buffer);
  std::free(record->fields);
  *record = {nullptr, 0, nullptr};
  fetched_in_use = false;
  return 1;
}

int db_record_size(Database* db, View* view, std::int16_t* length) {
  db_error = 0;
  *length = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  RecordAddress address = 0;
  int located = db_locate_current(view, &address);
  if (located != 1) return located;
  if (db_read_slot_length(db->descriptor, address, length) != 1) return -1;
  return 1;
}

// REQUIRES: fields has field_count + 1 entries. A size below 1 leaves no room for the
// terminator: the body is not read (db_error 7), and neither buffer nor fields change.
int db_read(Database* db, View* view, char** fields, char* buffer, std::int16_t size) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  RecordAddress address = 0;
  int located = db_locate_current(view, &address);
  if (located != 1) return located;
  if (view->number == 0 && address == 0) return db_fail(4);
  std::int16_t length = 0;
  if (db_read_slot_length(db->descriptor, address, &length) != 1) return -1;
  // A current record whose slot is a hole (the index or the position names no record), or a
  // buffer without room for the terminator.
  if (length < 0 || size < 1) return db_fail(7);
  int n = length < size ? length : size - 1;
  if (db_read_record_bytes(db->descriptor, address, n, buffer) != n) return -1;
  buffer[n] = 0;
  db_split_record(buffer, n, fields, db->field_count);
  return 1;
}

}  // namespace vorsa
