#include "catlist/parallel_conversion.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "catlist/catalogue_parts.h"
#include "catlist/text_stream.h"

namespace vorsa {
namespace {

enum class Begins { catalogue, product, continuation };

// A part's buffer holds, behind room for the bytes carried over from the part before, one block of
// the catalogue file as read; the part's text is the carried bytes and the block up to its cut.
struct Part {
  std::unique_ptr<char[]> bytes;
  std::size_t block_size = 0;  // bytes read into the block
  bool block_ends_input = false;  // the end of the file, a read error or the end mark is in it
  bool block_read = false;
  char* text = nullptr;
  std::size_t size = 0;
  Begins begins = Begins::catalogue;
  bool ends_entry = false;  // the next part begins with a product line, or the catalogue ends
  std::string list;         // the part's list text, CR LF line ends
  long entries = 0;
  ProductFields end_state;  // where the conversion stands at the part's end
  bool converted = false;
};

// Writes all of `texts`, in order, retrying short and interrupted writes. False on a failed write.
bool write_all(int fd, std::vector<iovec>& texts) {
  iovec* next = texts.data();
  iovec* const end = next + texts.size();
  while (next != end) {
    const int count = static_cast<int>(std::min<std::ptrdiff_t>(end - next, IOV_MAX));
    const ssize_t put = ::writev(fd, next, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 || (put == 0 && next->iov_len > 0)) return false;
    // Steps past what was written: whole texts, then into the one cut short.
    std::size_t done = static_cast<std::size_t>(put);
    while (next != end && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
    }
    if (next != end) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

class PartPipeline {
 public:
  PartPipeline(int in, int out, const PartOptions& options, int workers)
      : in_(in), out_(out), block_size_(options.part_size),
        carry_room_(std::max(options.part_size / 4, TextReader::kPieceCapacity)),
        parts_(static_cast<std::size_t>(workers) * 2 + 2) {
    for (Part& part : parts_) {
      part.bytes.reset(new char[carry_room_ + block_size_]);
      part.list.reserve(block_size_);  // a list is mostly shorter than its catalogue text
    }
    carry_.reset(new char[carry_room_]);
    struct stat status;
    seekable_ = ::fstat(in, &status) == 0 && S_ISREG(status.st_mode);
  }

  ConvertResult run(int workers) {
    // A regular file is read a block per part by threads of their own, at the block's place in
    // the file, several at once; anything else is read in order by the thread that cuts.
    std::vector<std::thread> fetchers;
    if (seekable_) {
      for (std::size_t i = 0; i < kFetchers; ++i) {
        fetchers.emplace_back([this, i] { fetch_blocks(i); });
      }
    }
    std::thread cutter([this] { cut_parts(); });
    std::vector<std::thread> converters;
    for (int i = 0; i < workers; ++i) converters.emplace_back([this] { convert_parts(); });
    write_parts();
    cutter.join();
    for (std::thread& t : fetchers) t.join();
    for (std::thread& t : converters) t.join();
    ConvertResult result;
    result.entries_written = entries_;
    result.read_failed = read_failed_.load();
    result.write_failed = write_failed_;
    return result;
  }

 private:
  Part& part(std::size_t number) { return parts_[number % parts_.size()]; }

  // Whether part `number`'s buffer may be filled: its slot is free, and the reading goes on.
  bool may_fill(std::size_t number) const {
    return number - freed_ < parts_.size() || stop_ || number > input_end_;
  }

  // Fetcher thread `first` of kFetchers: reads every kFetchers-th block, from block `first`, into
  // its part's buffer, until a block ends the input.
  void fetch_blocks(std::size_t first) {
    for (std::size_t number = first;; number += kFetchers) {
      {
        std::unique_lock lock(mutex_);
        part_freed_.wait(lock, [&] { return may_fill(number); });
        if (stop_ || number > input_end_) return;
      }
      Part& p = part(number);
      read_block(p, static_cast<off_t>(number * block_size_));
      const bool ends = p.block_ends_input;
      {
        std::lock_guard lock(mutex_);
        p.block_read = true;
        if (ends) input_end_ = std::min(input_end_, number);
      }
      block_read_.notify_one();
      if (ends) {
        part_freed_.notify_all();  // fetchers waiting for a block past the end stop
        return;
      }
    }
  }

  // Reads a block into `p` from `offset` (or, for a file that cannot be read at a place, from where
  // the reading stands) until it is full, and notes whether it ends the input: at the end of the
  // file, at a read error, or at the end mark, which is not kept.
  void read_block(Part& p, off_t offset) {
    char* const block = p.bytes.get() + carry_room_;
    std::size_t size = 0;
    bool ends = false;
    while (size < block_size_ && !ends) {
      const std::size_t want = block_size_ - size;
      const ssize_t got =
          seekable_ ? ::pread(in_, block + size, want, offset + static_cast<off_t>(size))
                    : ::read(in_, block + size, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) read_failed_.store(true, std::memory_order_relaxed);
      if (got <= 0) {
        ends = true;
        break;
      }
      const std::size_t count = static_cast<std::size_t>(got);
      const void* mark = std::memchr(block + size, TextReader::kEndOfFileMark, count);
      if (mark != nullptr) {
        size = static_cast<std::size_t>(static_cast<const char*>(mark) - block);
        ends = true;
      } else {
        size += count;
      }
    }
    p.block_size = size;
    p.block_ends_input = ends;
  }

  // Cutter thread: puts each part together, in catalogue order, from the bytes carried over from
  // the part before and its block, and cuts it.
  void cut_parts() {
    std::size_t carried = 0;
    Begins begins = Begins::catalogue;
    for (std::size_t number = 0;; ++number) {
      Part& p = part(number);
      {
        std::unique_lock lock(mutex_);
        if (seekable_) {
          block_read_.wait(lock, [&] { return p.block_read || stop_; });
        } else {
          part_freed_.wait(lock, [&] { return may_fill(number); });
        }
        if (stop_) break;
      }
      if (!seekable_) read_block(p, 0);
      char* const text = p.bytes.get() + carry_room_ - carried;
      std::memcpy(text, carry_.get(), carried);
      std::size_t size = carried + p.block_size;
      const bool ends = p.block_ends_input;
      Cut cut{size, true};
      if (!ends && size > 0) cut = find_cut(text, size, carry_room_);
      carried = size - cut.at;
      std::memcpy(carry_.get(), text + cut.at, carried);
      p.text = text;
      p.size = cut.at;
      p.begins = begins;
      p.ends_entry = cut.before_product;
      p.list.clear();
      p.entries = 0;
      p.converted = false;
      begins = cut.before_product ? Begins::product : Begins::continuation;
      {
        std::lock_guard lock(mutex_);
        p.block_read = false;
        ++read_;
      }
      part_read_.notify_one();
      if (ends) break;
    }
    {
      std::lock_guard lock(mutex_);
      reading_done_ = true;
    }
    part_read_.notify_all();
    part_converted_.notify_all();  // the writer learns that no more parts come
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

  // The converter a part starts with, by how the part begins. It is returned as it is made, so
  // it is built in its caller's place: a Converter holds its entry buffers (about 30 KB), and an
  // empty std::optional of one would have its storage cleared for every part.
  Converter starting_converter(const Part& p, std::size_t number) {
    switch (p.begins) {
      case Begins::catalogue:
        break;
      case Begins::product:
        return Converter(std::function<const ProductFields&()>(
            [this, number]() -> const ProductFields& { return end_state(number - 1); }));
      case Begins::continuation:
        return Converter(end_state(number - 1));
    }
    return Converter();
  }

  void convert(std::size_t number) {
    Part& p = part(number);
    Converter converter = starting_converter(p, number);
    TextReader reader(std::span<char>(p.text, p.size));
    std::string_view piece;
    while (reader.next_piece(piece)) converter.take_line(piece, p.list);
    if (p.ends_entry) converter.finish(p.list);
    converter.settle();
    p.end_state = converter.fields();
    p.entries = converter.entries_written();
    {
      std::lock_guard lock(mutex_);
      p.converted = true;
    }
    part_converted_.notify_all();
  }

  // The calling thread: writes the parts' texts in catalogue order. The texts of the parts that
  // are converted by the time one is written go with it in one write, up to kWriteSize bytes:
  // the file takes large writes at less cost per byte.
  void write_parts() {
    std::vector<iovec> texts;
    for (std::size_t number = 0;;) {
      std::size_t end = number;  // the parts written now are number .. end - 1
      {
        std::unique_lock lock(mutex_);
        part_converted_.wait(
            lock, [&] { return number < read_ ? part(number).converted : reading_done_; });
        if (number == read_) break;
        std::size_t bytes = 0;
        while (end < read_ && part(end).converted && (end == number || bytes < kWriteSize)) {
          bytes += part(end).list.size();
          ++end;
        }
      }
      texts.clear();
      for (std::size_t n = number; n < end; ++n) {
        Part& p = part(n);
        entries_ += p.entries;
        texts.push_back({p.list.data(), p.list.size()});
      }
      if (!write_failed_ && !write_all(out_, texts)) {
        write_failed_ = true;
        {
          std::lock_guard lock(mutex_);
          stop_ = true;
        }
        block_read_.notify_all();  // the cutter stops waiting for blocks that will not come
      }
      {
        std::lock_guard lock(mutex_);
        // The last part written stays until the next one, which may read its end state, is done.
        freed_ = end - 1;
      }
      part_freed_.notify_all();  // the fetchers wait for different buffers
      number = end;
    }
  }

  static constexpr std::size_t kFetchers = 2;
  static constexpr std::size_t kWriteSize = std::size_t{1} << 20;

  const int in_;
  const int out_;
  const std::size_t block_size_;
  const std::size_t carry_room_;   // at most this many bytes are carried over to the next part
  bool seekable_ = false;          // the catalogue is a regular file, read at places
  std::vector<Part> parts_;
  std::unique_ptr<char[]> carry_;  // the cutter's bytes behind the last cut

  std::mutex mutex_;
  std::condition_variable block_read_;      // the cutter waits here for a block
  std::condition_variable part_read_;       // workers wait here for parts to convert
  std::condition_variable part_converted_;  // the writer and the end-state readers
  std::condition_variable part_freed_;      // fetchers (or the cutter) wait here for a buffer
  std::size_t read_ = 0;   // parts filled by the reader
  std::size_t taken_ = 0;  // parts taken by workers
  std::size_t freed_ = 0;  // parts whose buffers may be filled again
  std::size_t input_end_ = static_cast<std::size_t>(-1);  // the block that ends the input
  bool reading_done_ = false;
  bool stop_ = false;

  std::atomic<bool> read_failed_{false};
  bool write_failed_ = false;  // calling thread only
  long entries_ = 0;           // calling thread only
};

}  // namespace

ConvertResult convert_in_parts(int in, int out, const PartOptions& options) {
  assert(options.part_size >= 2 * TextReader::kPieceCapacity);
  int workers = options.workers;
  if (workers <= 0) {
    // One converter for each processor: the reading and writing threads spend most of their
    // time waiting for buffers, and on a machine of two or four processors leaving them a
    // processor each left one or two converters to do nearly all the work.
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    workers = std::clamp(processors, 1, 8);
  }
  PartPipeline pipeline(in, out, options, workers);
  return pipeline.run(workers);
}

}  // namespace vorsa
