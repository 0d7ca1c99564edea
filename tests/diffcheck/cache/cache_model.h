// A second, independent model of the block cache, written from its rules alone: the pool's
// buffers (block held, pin count, dirty flag, order of use), the registered files and the bytes
// of every file on disk, with the host's I/O calls counted one per open, read, write and close
// so that a run with the k-th call failing can be followed step by step.
//
// Identities are kept per registration (not per descriptor): a buffer of a file that was
// unregistered can never be taken for a block of a file registered later.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorsa::diffcheck {

class CacheModel {
 public:
  using Bytes = std::vector<std::uint8_t>;

  struct Buffer {
    int pins = 0;
    int file = -1;               // registration number, -1 = none
    std::int32_t block = -1;
    bool dirty = false;
    bool alive = true;           // false once freed by a shrink or the pool's destroy
    Bytes data;
  };

  std::int16_t status = 0;
  bool last_get_loaded = false;

  // The host's files, by path, as the disk holds them.
  std::map<std::string, Bytes> disk;

  // The failing-call switch: after arm(k), the k-th following call fails.
  void arm(long k) { fail_at_ = k; calls_ = 0; }
  long calls() const { return calls_; }

  bool pool_alive() const { return pool_alive_; }
  int pinned_now() const;
  const Buffer& buffer(int id) const { return buffers_[static_cast<std::size_t>(id)]; }
  bool registered(int file) const { return files_[static_cast<std::size_t>(file)].registered; }
  std::int16_t block_size(int file) const { return files_[static_cast<std::size_t>(file)].block_size; }
  std::int16_t buffer_size() const { return buffer_size_; }
  const std::vector<int>& order() const { return order_; }

  // Each returns what the engine's call returns; a buffer is named by its number (-1 = none).
  void create_pool(std::int16_t buffer_size, int count);
  int destroy_pool();
  int grow(int n);
  int shrink(int n);
  int register_file(const std::string& path);   // registration number, or -1
  int register_with_unknown_pool();              // always -1 with status 1
  int unregister(int file);
  int get(int file, std::int32_t block);
  int make_new(int file, std::int32_t block);
  int release(int file, int buffer, int write_now);
  int release_clean(int file, int buffer);
  int flush(int file);
  int unknown_file();                            // any call on an unregistered record: 8

  // Bytes written through a pinned buffer by its holder.
  void change(int buffer, std::size_t offset, std::uint8_t value) {
    buffers_[static_cast<std::size_t>(buffer)].data[offset] = value;
  }

 private:
  struct File {
    std::string path;
    std::int16_t block_size = 0;
    bool registered = false;
    bool pool_alive = false;     // the pool it uses is still registered
  };

  bool io_fails();
  bool io_read(const std::string& path, std::int64_t pos, std::size_t n, std::uint8_t* out);
  bool io_write(const std::string& path, std::int64_t pos, std::size_t n, const std::uint8_t* in);
  bool position(int file, std::int32_t block, std::int64_t* pos) const;
  bool write_back(Buffer& b);
  int take_victim();
  void to_mru(int id);
  int check(int file);           // 0, or the status of a failed registration check
  void forget(int file);

  std::vector<Buffer> buffers_;
  std::vector<int> order_;       // least recently used first
  std::vector<File> files_;
  std::int16_t buffer_size_ = 0;
  bool pool_alive_ = false;
  long fail_at_ = 0;
  long calls_ = 0;
};

}  // namespace vorsa::diffcheck
