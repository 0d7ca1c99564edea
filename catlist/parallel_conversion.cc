#include "catlist/parallel_conversion.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "catlist/catalogue_parts.h"
#include "catlist/text_stream.h"

namespace vorsa {
namespace {

enum class Begins { catalogue, product, continuation };

struct Part {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  Begins begins = Begins::catalogue;
  bool ends_entry = false;  // the next part begins with a product line, or the catalogue ends
  std::string list;         // the part's list text, CR LF line ends
  long entries = 0;
  ProductFields end_state;  // where the conversion stands at the part's end
  bool converted = false;
};

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

class PartPipeline {
 public:
  PartPipeline(int in, int out, const PartOptions& options, int workers)
      : in_(in), out_(out), part_size_(options.part_size),
        parts_(static_cast<std::size_t>(workers) * 2 + 2) {
    for (Part& part : parts_) part.bytes.reset(new char[part_size_]);
    carry_.reset(new char[part_size_]);
  }

  ConvertResult run(int workers) {
    std::thread reader([this] { read_parts(); });
    std::vector<std::thread> converters;
    for (int i = 0; i < workers; ++i) converters.emplace_back([this] { convert_parts(); });
    write_parts();
    reader.join();
    for (std::thread& t : converters) t.join();
    ConvertResult result;
    result.entries_written = entries_;
    result.read_failed = read_failed_;
    result.write_failed = write_failed_;
    return result;
  }

 private:
  Part& part(std::size_t number) { return parts_[number % parts_.size()]; }

  // Reader thread: fills part buffers in catalogue order and cuts each.
  void read_parts() {
    std::size_t carried = 0;
    Begins begins = Begins::catalogue;
    bool ended = false;
    while (!ended) {
      std::size_t number;
      {
        std::unique_lock lock(mutex_);
        part_freed_.wait(lock, [this] { return stop_ || read_ - freed_ < parts_.size(); });
        if (stop_) break;
        number = read_;
      }
      Part& p = part(number);
      std::memcpy(p.bytes.get(), carry_.get(), carried);
      std::size_t size = carried;
      ended = fill(p.bytes.get(), size);
      Cut cut{size, true};
      if (!ended) cut = find_cut(p.bytes.get(), size);
      carried = size - cut.at;
      std::memcpy(carry_.get(), p.bytes.get() + cut.at, carried);
      if (cut.at == 0 && !ended) continue;  // nothing but a piece's start yet
      p.size = cut.at;
      p.begins = begins;
      p.ends_entry = cut.before_product;
      p.list.clear();
      p.entries = 0;
      p.converted = false;
      begins = cut.before_product ? Begins::product : Begins::continuation;
      {
        std::lock_guard lock(mutex_);
        ++read_;
      }
      part_read_.notify_one();
    }
    {
      std::lock_guard lock(mutex_);
      reading_done_ = true;
    }
    part_read_.notify_all();
    part_converted_.notify_all();  // the writer learns that no more parts come
  }

  // Reads into `bytes` behind its first `size` bytes until the buffer is full. True at the end of
  // input: the end of the file, a read error, or the end mark, which is not kept.
  bool fill(char* bytes, std::size_t& size) {
    while (size < part_size_) {
      const ssize_t got = ::read(in_, bytes + size, part_size_ - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) read_failed_ = true;
      if (got <= 0) return true;
      const std::size_t count = static_cast<std::size_t>(got);
      const void* mark = std::memchr(bytes + size, TextReader::kEndOfFileMark, count);
      if (mark != nullptr) {
        size = static_cast<std::size_t>(static_cast<const char*>(mark) - bytes);
        return true;
      }
      size += count;
    }
    return false;
  }

  // Worker thread: converts the next part not yet taken, until there are none.
  void convert_parts() {
    for (;;) {
      std::size_t number;
      {
        std::unique_lock lock(mutex_);
        part_read_.wait(lock, [this] { return taken_ < read_ || reading_done_; });
        if (taken_ == read_) return;
        number = taken_++;
      }
      convert(number);
    }
  }

  // The end state of part `number`, once it is converted.
  const ProductFields& end_state(std::size_t number) {
    std::unique_lock lock(mutex_);
    part_converted_.wait(lock, [&] { return part(number).converted; });
    return part(number).end_state;
  }

  void convert(std::size_t number) {
    Part& p = part(number);
    std::optional<Converter> converter;
    switch (p.begins) {
      case Begins::catalogue:
        converter.emplace();
        break;
      case Begins::product:
        converter.emplace(std::function<const ProductFields&()>(
            [this, number]() -> const ProductFields& { return end_state(number - 1); }));
        break;
      case Begins::continuation:
        converter.emplace(end_state(number - 1));
        break;
    }
    TextReader reader(std::span<char>(p.bytes.get(), p.size));
    std::string pending;
    std::string_view piece;
    while (reader.next_piece(piece)) {
      converter->take_line(piece, pending);
      if (!pending.empty()) {
        append_crlf(p.list, pending);
        pending.clear();
      }
    }
    if (p.ends_entry) {
      converter->finish(pending);
      append_crlf(p.list, pending);
    }
    converter->settle();
    p.end_state = converter->fields();
    p.entries = converter->entries_written();
    {
      std::lock_guard lock(mutex_);
      p.converted = true;
    }
    part_converted_.notify_all();
  }

  // The calling thread: writes the parts' texts in catalogue order.
  void write_parts() {
    for (std::size_t number = 0;; ++number) {
      {
        std::unique_lock lock(mutex_);
        part_converted_.wait(
            lock, [&] { return number < read_ ? part(number).converted : reading_done_; });
        if (number == read_) break;
      }
      Part& p = part(number);
      entries_ += p.entries;
      if (!write_failed_ && !write_all(out_, p.list.data(), p.list.size())) {
        write_failed_ = true;
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      {
        std::lock_guard lock(mutex_);
        // Part `number` stays until the next one, which may read its end state, is written.
        freed_ = number;
      }
      part_freed_.notify_one();
    }
  }

  const int in_;
  const int out_;
  const std::size_t part_size_;
  std::vector<Part> parts_;
  std::unique_ptr<char[]> carry_;  // the reader's bytes behind the last cut

  std::mutex mutex_;
  std::condition_variable part_read_;       // workers wait here for parts to convert
  std::condition_variable part_converted_;  // the writer and the end-state readers
  std::condition_variable part_freed_;      // the reader waits here for a buffer
  std::size_t read_ = 0;   // parts filled by the reader
  std::size_t taken_ = 0;  // parts taken by workers
  std::size_t freed_ = 0;  // parts whose buffers may be filled again
  bool reading_done_ = false;
  bool stop_ = false;

  bool read_failed_ = false;   // reader thread only, read after it is joined
  bool write_failed_ = false;  // calling thread only
  long entries_ = 0;           // calling thread only
};

}  // namespace

ConvertResult convert_in_parts(int in, int out, const PartOptions& options) {
  assert(options.part_size >= 2 * TextReader::kPieceCapacity);
  int workers = options.workers;
  if (workers <= 0) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    workers = std::clamp(processors - 2, 1, 8);
  }
  PartPipeline pipeline(in, out, options, workers);
  return pipeline.run(workers);
}

}  // namespace vorsa
