// Random sequences of block cache calls on a few small files, run through the engine and through
// CacheModel side by side. After every call the result, bc_error, the bytes a get or new hands
// out (and which buffer holds them), whether a get read its block from the file, the number of
// host I/O calls made, the buffers pinned, and the bytes of every file on disk must agree.
// The second test runs each sequence again once for every k with the host's k-th I/O call
// failing.
//
// CACHE_DIFF_SEEDS (first-last, default 1-20), CACHE_DIFF_STEPS (calls per run, default 3000),
// CACHE_DIFF_FAIL_SEEDS (first-last, default 1-8) and CACHE_DIFF_FAIL_STEPS (default 400).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/block_cache.h"
#include "engine/platform/file_io.h"
#include "engine/testing/temp_dir.h"
#include "tests/diffcheck/cache/cache_model.h"

namespace vorsa::diffcheck {
namespace {

using Bytes = CacheModel::Bytes;

// Buffer sizes the runs take in turn: every good file fits the first and the last; the 128-byte
// blocks do not fit the second.
constexpr std::int16_t kBufferSizes[] = {128, 100, 160};

// Only an unset variable gives the fallback. A value that is set goes through atoi, so text that
// does not start with a number counts as 0, and a run of 0 steps just creates its pool and takes
// it down again.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::atoi(v);
}

// sscanf stores the numbers it manages to match and leaves the rest at the caller's defaults: with
// defaults 1-20, "7-9" runs seeds 7 to 9, but "7" alone runs 7 to 20. One seed is asked for as
// "7-7".
void env_range(const char* name, int* first, int* last) {
  if (const char* s = std::getenv(name)) std::sscanf(s, "%d-%d", first, last);
}

// Goes straight to the system calls, so looking at a file neither adds to the engine's count of
// host I/O calls nor uses up the call that is set to fail. A file that cannot be opened reads as
// empty.
Bytes read_host_file(const std::string& path) {
  Bytes out;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
      // A read of 0 bytes means the file is shorter than fstat said; the loop must end there, and
      // the resize below keeps just the bytes that were really read.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves this function only;
// the caller carries on, with the failure recorded in the test.
void write_host_file(const std::string& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// One run: a seed, a number of calls, and the I/O call that fails (0: none).
class CacheRun {
 public:
  // The seed fixes the buffer size as well as the calls: seed 1 takes 100 bytes, seed 2 takes 160,
  // seed 3 takes 128. Any three seeds in a row therefore cover all the sizes.
  CacheRun(unsigned seed, int steps, long fail_at)
      : rng_(seed), steps_(steps), fail_at_(fail_at), buffer_size_(kBufferSizes[seed % 3]) {}

  // Returns whether engine and model agreed throughout; counts calls by kind.
  bool go(std::map<std::string, long>* counts) {
    counts_ = counts;
    // The files are written before the failure is armed. Engine and model then get the same number
    // ahead of the first cache call, so the same I/O call fails on both sides.
    make_files();
    host_fail_io_at(fail_at_);
    model_.arm(fail_at_);
    // The chain stops at the first disagreement, since nothing after it could be compared
    // meaningfully.
    bool ok = create_pool() && steps() && teardown();
    // The setting belongs to the host layer and not to this object, so it is cleared whether or
    // not the run agreed; otherwise it would carry over into whatever runs next.
    host_fail_io_at(0);
    return ok;
  }

  // The model's count. After a run that agreed it equals the engine's, because compare() checks
  // the two after every call, so it can serve as the upper bound for the failing call number.
  long io_calls() const { return model_.calls(); }

 private:
  // One pin that can still be given back. Each successful get or new adds an entry, so a block
  // fetched twice appears twice and is released twice.
  struct Hold {
    int file;       // model registration
    int buffer;     // model buffer
    std::uint8_t* data;
    // Set by do_change(); it narrows the kinds of release do_release() may choose.
    bool changed;
  };

  // Both ends are included, and lo must not exceed hi. Every random choice of a run is drawn here,
  // so a seed repeats its sequence as long as the calls give the same results. The standard leaves
  // the distribution's algorithm open, so another standard library may give other sequences.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void make_files() {
    // Good files: block sizes 64, 128 and 100, one with a partial last block.
    struct FileShape {
      const char* name;
      std::int16_t word;
      std::size_t length;
    };
    // b.idx has 4 * 128 + 50 = 562 bytes: four whole blocks and a tail of 50. The last four are
    // for refusals: a block size of 200, above the largest buffer of 160; a file too short to hold
    // the size word; a size of zero; and a negative one.
    const FileShape shapes[] = {{"a.idx", 64, 64 * 6}, {"b.idx", 128, 128 * 4 + 50},
                          {"c.idx", 100, 100 * 5}, {"big.idx", 200, 400},
                          {"short.idx", 0, 1},     {"zero.idx", 0, 64},
                          {"negative.idx", -64, 128}};
    for (const FileShape& s : shapes) {
      Bytes b(s.length);
      for (auto& c : b) c = static_cast<std::uint8_t>(pick(0, 255));
      // The block size goes into the first two bytes, low byte first: 200 becomes C8 00 and -64
      // becomes C0 FF. The one-byte file has no room for it and keeps its random byte.
      if (s.length >= 2) {
        b[0] = static_cast<std::uint8_t>(s.word & 0xFF);
        b[1] = static_cast<std::uint8_t>((s.word >> 8) & 0xFF);
      }
      std::string path = dir_.file(s.name);
      write_host_file(path, b);
      model_.disk[path] = b;
      paths_.push_back(path);
      current_[path] = -1;
    }
  }

  std::string describe() const {
    std::ostringstream out;
    for (const std::string& line : log_) out << "  " << line << "\n";
    return out.str();
  }

  // Both buffer lists, least recently used first: engine (descriptor, block, pins, dirty) and
  // model (registration, block, pins, dirty).
  std::string lists() const {
    std::ostringstream out;
    out << "engine:";
    // pool_ keeps its old address after the pool is destroyed, so the model is asked whether the
    // list may be walked at all.
    if (model_.pool_alive())
      for (const BlockBuffer* b = pool_->lru; b != nullptr; b = b->next)
        out << " (" << b->descriptor << "," << b->block << "," << b->pin_count << "," << b->dirty << ")";
    out << "\nmodel: ";
    for (int id : model_.order()) {
      const auto& b = model_.buffer(id);
      out << " (" << b.file << "," << b.block << "," << b.pins << "," << b.dirty << ")";
    }
    // The engine's list names files by descriptor and the model's by registration; this line pairs
    // the two so that the lists can be matched by eye.
    out << "\nfiles:";
    for (std::size_t i = 0; i < engine_.size(); ++i)
      if (engine_[i] != nullptr) out << " " << i << "=fd" << engine_[i]->descriptor;
    return out.str() + "\n";
  }

  // Always returns false, so that a caller can report and leave in one statement. ADD_FAILURE is
  // used because the ASSERT macros cannot stand in a function that returns a value.
  bool fail(const std::string& what) {
    ADD_FAILURE() << what << " (fail_at " << fail_at_ << "; bc_error " << bc_error << ", model "
                  << model_.status << "; I/O calls " << host_io_calls() << ", model "
                  << model_.calls() << ")\nlast calls:\n" << describe() << lists();
    return false;
  }

  // Called before the cache call, so the last line of the log is the call in progress. With
  // fail_at 37, the call that was hit is the last one logged with fewer than 37 I/O calls before
  // it. The tally goes by the text before the parenthesis: "get(a.idx, 3)" counts as "get".
  void note(const std::string& line) {
    log_.push_back(line + "  [I/O calls before: " + std::to_string(model_.calls()) + "]");
    if (log_.size() > 60) log_.pop_front();
    if (counts_ != nullptr) ++(*counts_)[line.substr(0, line.find('('))];
  }

  // After every call: status, I/O calls, pins, the files on disk, dead buffers unbound.
  bool compare(const std::string& call, long engine_result, long model_result) {
    // Calls that return a pointer are passed in as 1 or 0 on both sides, since the model has no
    // addresses to compare.
    if (engine_result != model_result)
      return fail(call + ": engine returned " + std::to_string(engine_result) + ", model " +
                  std::to_string(model_result));
    if (bc_error != model_.status)
      return fail(call + ": bc_error " + std::to_string(bc_error) + ", model " +
                  std::to_string(model_.status));
    if (host_io_calls() != model_.calls())
      return fail(call + ": I/O calls " + std::to_string(host_io_calls()) + ", model " +
                  std::to_string(model_.calls()));
    if (bc_pinned_now() != model_.pinned_now())
      return fail(call + ": pinned " + std::to_string(bc_pinned_now()) + ", model " +
                  std::to_string(model_.pinned_now()));
    // All files are read back after each call, not just the one the call was about, so a block
    // written too early, too late or to the wrong file shows up at the very call that did it.
    for (const std::string& path : paths_) {
      Bytes disk = read_host_file(path);
      const Bytes& want = model_.disk[path];
      if (disk != want) {
        std::size_t i = 0;
        while (i < disk.size() && i < want.size() && disk[i] == want[i]) ++i;
        // The byte number is the first difference, or the shorter length when one content is the
        // beginning of the other.
        return fail(call + ": " + path + " differs at byte " + std::to_string(i) + " (sizes " +
                    std::to_string(disk.size()) + ", model " + std::to_string(want.size()) + ")");
      }
    }
    // Reached only when everything agreed, so either side's values would do. A get that succeeds
    // with status 0 is tallied as "get:1/0".
    if (outcomes_ != nullptr)
      ++(*outcomes_)[call.substr(0, call.find('(')) + ":" + std::to_string(model_result) + "/" +
                     std::to_string(model_.status)];
    // Once a buffer is gone, its memory may be handed out again at the same address for a new one.
    // Keeping the old pairing would make bind() report a mismatch that is none.
    for (auto it = pointer_of_.begin(); it != pointer_of_.end();) {
      if (!model_.buffer(it->first).alive) {
        buffer_of_.erase(it->second);
        it = pointer_of_.erase(it);
      } else {
        ++it;
      }
    }
    return true;
  }

  // A buffer handed out: the same model buffer must always be the same engine buffer.
  bool bind(const std::string& call, int buffer, std::uint8_t* data, std::size_t bytes) {
    // The pairing is checked in both directions: this lookup catches a model buffer that has moved
    // to another address, and the one below catches one address serving two model buffers.
    auto known = pointer_of_.find(buffer);
    if (known != pointer_of_.end() && known->second != data)
      return fail(call + ": engine handed out another buffer than the model's");
    auto owner = buffer_of_.find(data);
    if (owner != buffer_of_.end() && owner->second != buffer)
      return fail(call + ": engine handed out a buffer the model holds for another block");
    pointer_of_[buffer] = data;
    buffer_of_[data] = buffer;
    const Bytes& want = model_.buffer(buffer).data;
    for (std::size_t i = 0; i < bytes; ++i)
      if (data[i] != want[i])
        return fail(call + ": byte " + std::to_string(i) + " handed out differs");
    return true;
  }

  bool create_pool() {
    // Zero is a valid count: the pool must still be created, and can get buffers later through
    // bc_grow.
    int count = pick(0, 5);
    std::string call = "create_pool(" + std::to_string(count) + ")";
    note(call);
    pool_ = bc_create_pool(buffer_size_, static_cast<std::int16_t>(count));
    model_.create_pool(buffer_size_, count);
    return compare(call, pool_ != nullptr, 1);
  }

  // current_ is ordered by path and all paths share one directory, so the order of the result does
  // not depend on addresses or on the directory's name. The random index chosen from it therefore
  // means the same file whenever a seed is run again.
  std::vector<int> registered_files() const {
    std::vector<int> out;
    for (const auto& [path, file] : current_)
      if (file >= 0) out.push_back(file);
    return out;
  }

  std::int32_t pick_block(int file, bool for_new) {
    std::int16_t bs = model_.block_size(file);
    const std::string& path = path_of_[file];
    int blocks = static_cast<int>(model_.disk[path].size() / static_cast<std::size_t>(bs));
    // Three draws in fifty give an extreme number: negative, one whose byte offset overflows 32
    // bits (for 64-byte blocks 33554432, as 33554432 * 64 is 2^31), and one far past the end.
    int r = pick(0, 49);
    if (r == 0) return -1;
    if (r == 1) return static_cast<std::int32_t>(INT32_MAX / bs + 1);
    if (r == 2) return 1000;
    // Reaches a little past the end: b.idx with 562 bytes has 4 whole blocks, so 0 to 6 may come
    // up, 4 being the partial one. A new block starts at 1, because block 0 holds the block size
    // word.
    return pick(for_new ? 1 : 0, blocks + 2);
  }

  bool do_get(bool make_new) {
    std::vector<int> files = registered_files();
    // Having nothing to call counts as agreement; the step is used up without a log line.
    if (files.empty()) return true;
    int file = files[static_cast<std::size_t>(pick(0, static_cast<int>(files.size()) - 1))];
    std::int32_t block = pick_block(file, make_new);
    // A block is made anew only when nobody holds it: callers use bc_new for blocks never read.
    if (make_new)
      for (const Hold& h : holds_)
        if (h.file == file && model_.buffer(h.buffer).block == block) return true;
    std::string call = std::string(make_new ? "new" : "get") + "(" + path_of_[file].substr(
        path_of_[file].rfind('/') + 1) + ", " + std::to_string(block) + ")";
    note(call);
    std::uint8_t* data = make_new ? bc_new(engine_[file], block) : bc_get(engine_[file], block);
    int buffer = make_new ? model_.make_new(file, block) : model_.get(file, block);
    if (!compare(call, data != nullptr, buffer >= 0)) return false;
    // Both sides refused, which compare() has already confirmed, so there is no pin to record.
    if (data == nullptr) return true;
    if (!make_new && bc_last_get_loaded != model_.last_get_loaded)
      return fail(call + ": loaded " + std::to_string(bc_last_get_loaded) + ", model " +
                  std::to_string(model_.last_get_loaded));
    // After bc_new the whole buffer must match the model, even beyond the block: with 64-byte
    // blocks in 128-byte buffers all 128 bytes are compared. After bc_get only the block's own 64
    // are.
    std::size_t bytes = make_new ? static_cast<std::size_t>(buffer_size_)
                                 : static_cast<std::size_t>(model_.block_size(file));
    if (!bind(call, buffer, data, bytes)) return false;
    holds_.push_back(Hold{file, buffer, data, false});
    return true;
  }

  // The holder of a pin changes some bytes of its block (never the block size word).
  void do_change() {
    if (holds_.empty()) return;
    // A reference, so that the changed flag set at the end stays with the entry in holds_.
    Hold& h = holds_[static_cast<std::size_t>(pick(0, static_cast<int>(holds_.size()) - 1))];
    if (!model_.registered(h.file)) return;
    const auto& b = model_.buffer(h.buffer);
    int bs = model_.block_size(h.file);
    for (int n = pick(1, 4); n > 0; --n) {
      int offset = pick(b.block == 0 ? 2 : 0, bs - 1);
      auto value = static_cast<std::uint8_t>(pick(0, 255));
      h.data[offset] = value;
      // The same byte goes into the model's copy. No cache call is made here, so nothing is
      // compared yet; a difference would show when the block is next handed out or written to its
      // file.
      model_.change(h.buffer, static_cast<std::size_t>(offset), value);
    }
    h.changed = true;
  }

  bool do_release() {
    if (holds_.empty()) return true;
    std::size_t i = static_cast<std::size_t>(pick(0, static_cast<int>(holds_.size()) - 1));
    // Copied because the entry is erased next. The hold is dropped before the call and whatever
    // its result, so a release that fails is not tried again.
    Hold h = holds_[i];
    holds_.erase(holds_.begin() + static_cast<long>(i));
    int kind = pick(0, h.changed ? 2 : 3);  // a changed block is never handed back as unchanged
    static const char* names[] = {"release0", "release1", "release_clean", "release_unchanged"};
    std::string call = std::string(names[kind]) + "(" + std::to_string(h.buffer) + ": " +
                       path_of_[h.file].substr(path_of_[h.file].rfind('/') + 1) + ", " +
                       std::to_string(model_.buffer(h.buffer).block) + ")";
    note(call);
    int engine_result = 0;
    int model_result = 0;
    CachedFile* f = engine_[h.file];
    switch (kind) {
      case 0:
      // For these two kinds the number itself is the third argument of bc_release.
      case 1:
        engine_result = bc_release(f, h.data, kind);
        model_result = model_.release(h.file, h.buffer, kind);
        break;
      case 2:
        engine_result = bc_release_clean(f, h.data);
        model_result = model_.release_clean(h.file, h.buffer);
        break;
      // The model has one operation for both clean and unchanged releases: the engine's two calls
      // must give the same result, status and I/O.
      default:
        engine_result = bc_release_unchanged(f, h.data);
        model_result = model_.release_clean(h.file, h.buffer);
        break;
    }
    return compare(call, engine_result, model_result);
  }

  bool do_flush() {
    std::vector<int> files = registered_files();
    if (files.empty()) return true;
    int file = files[static_cast<std::size_t>(pick(0, static_cast<int>(files.size()) - 1))];
    std::string call = "flush(" + std::to_string(file) + ")";
    note(call);
    return compare(call, bc_flush(engine_[file]), model_.flush(file));
  }

  bool do_grow_or_shrink(bool grow) {
    // A shrink may ask for more buffers than the pool has, as the pool can start with none; the
    // number returned must still match the model's.
    int n = grow ? pick(1, 3) : pick(1, 4);
    std::string call = std::string(grow ? "grow" : "shrink") + "(" + std::to_string(n) + ")";
    note(call);
    int engine_result = grow ? bc_grow(pool_, n) : bc_shrink(pool_, n);
    int model_result = grow ? model_.grow(n) : model_.shrink(n);
    return compare(call, engine_result, model_result);
  }

  bool do_register() {
    std::vector<std::string> free_paths;
    for (const auto& [path, file] : current_)
      if (file < 0) free_paths.push_back(path);
    if (free_paths.empty()) return true;
    // Mostly the three good files; now and then one the cache must refuse.
    std::vector<std::string> good;
    for (const std::string& p : free_paths)
      if (p.find("/a.idx") != std::string::npos || p.find("/b.idx") != std::string::npos ||
          p.find("/c.idx") != std::string::npos)
        good.push_back(p);
    // Five times in six the choice is limited to the good files. When none of them is free the
    // list stays as it is, and no number is drawn.
    if (!good.empty() && pick(0, 5) != 0) free_paths = good;
    std::string path = free_paths[static_cast<std::size_t>(
        pick(0, static_cast<int>(free_paths.size()) - 1))];
    std::string call = "register(" + path.substr(path.rfind('/') + 1) + ")";
    note(call);
    CachedFile* f = bc_register(path.c_str(), pool_);
    int file = model_.register_file(path);
    if (!compare(call, f != nullptr, file >= 0)) return false;
    if (f != nullptr) {
      // The model's registration number indexes both vectors, so they grow to reach it. The
      // entries stay in step: a slot in engine_ and the one in path_of_ describe the same
      // registration.
      if (engine_.size() <= static_cast<std::size_t>(file)) engine_.resize(static_cast<std::size_t>(file) + 1);
      if (path_of_.size() <= static_cast<std::size_t>(file)) path_of_.resize(static_cast<std::size_t>(file) + 1);
      engine_[file] = f;
      path_of_[file] = path;
      current_[path] = file;
      if (f->block_size != model_.block_size(file))
        return fail(call + ": block size " + std::to_string(f->block_size));
    }
    return true;
  }

  bool unregister(int file) {
    std::string call = "unregister(" + std::to_string(file) + ")";
    note(call);
    int engine_result = bc_unregister(engine_[file]);
    int model_result = model_.unregister(file);
    // The registration is treated as over even when the call reported a failure, so its record is
    // not used again and the path becomes free to register.
    current_[path_of_[file]] = -1;
    engine_[file] = nullptr;
    // Pins of the file can no longer be given back; they stay until the pool goes.
    for (std::size_t i = 0; i < holds_.size();)
      if (holds_[i].file == file) holds_.erase(holds_.begin() + static_cast<long>(i));
      else ++i;
    return compare(call, engine_result, model_result);
  }

  bool do_unregister() {
    std::vector<int> files = registered_files();
    if (files.empty()) return true;
    return unregister(files[static_cast<std::size_t>(pick(0, static_cast<int>(files.size()) - 1))]);
  }

  bool destroy() {
    note("destroy_pool()");
    int engine_result = bc_destroy_pool(pool_);
    int model_result = model_.destroy_pool();
    // The held data pointers lead into the pool's buffers and must not be used after this call.
    holds_.clear();
    return compare("destroy_pool()", engine_result, model_result);
  }

  // Records the cache never made or has let go: status 8 or 1, nothing else changes.
  bool do_unknown() {
    // Zeroed records that no cache call ever returned. They are static, so they stay at fixed
    // addresses for the whole program.
    static CachedFile fake_file{};
    static BlockPool fake_pool{};
    int r = pick(0, 5);
    std::string call = "unknown" + std::to_string(r) + "()";
    note(call);
    // A buffer that is really held, if there is one, so that the release below fails on account of
    // the file record alone.
    std::uint8_t* some = holds_.empty() ? nullptr : holds_.front().data;
    switch (r) {
      case 0: {
        std::uint8_t* p = bc_get(&fake_file, 0);
        return compare(call, p != nullptr, model_.unknown_file() >= 0);
      }
      case 1:
        return compare(call, bc_release(&fake_file, some, 1), model_.unknown_file());
      case 2:
        return compare(call, bc_flush(&fake_file), model_.unknown_file());
      case 3:
        return compare(call, bc_unregister(&fake_file), model_.unknown_file());
      case 4: {
        CachedFile* f = bc_register(paths_[0].c_str(), &fake_pool);
        return compare(call, f != nullptr, model_.register_with_unknown_pool() >= 0);
      }
      default: {
        int g = bc_grow(&fake_pool, 2);
        // The model has no call for growing an unknown pool, so the expected status is set by
        // hand, with 0 as the expected result.
        model_.status = 1;
        return compare(call, g, 0);
      }
    }
  }

  bool steps() {
    for (int step = 0; step < steps_; ++step) {
      if (!model_.pool_alive()) {
        // Without a pool, one step in three makes a new one. The others go on to the normal
        // choice, so that a register on a pool that is already gone is tried too.
        if (pick(0, 2) == 0) {
          if (!create_pool()) return false;
          continue;
        }
      }
      int r = pick(0, 999);
      bool ok = true;
      // 500 falls in the range for releases. With seven pins held, the next step must give one
      // back, so holds_ does not grow past seven.
      if (holds_.size() > 6 && r < 500) r = 500;  // keep the pins held within bounds
      // 860 is the first number for registering. With no file registered, 93 steps in 100 become a
      // register: the 86 raised to 860 and the 7 already in its range.
      if (registered_files().empty() && r < 860) r = 860;  // nothing to lend from yet
      // The bounds are in thousandths: 300 for get, 40 for new, 140 for changes, 280 for releases,
      // and so on down to 5 for destroying the pool. From 975 up the step does nothing.
      if (r < 300) ok = do_get(false);
      else if (r < 340) ok = do_get(true);
      else if (r < 480) do_change();
      else if (r < 760) ok = do_release();
      else if (r < 800) ok = do_flush();
      else if (r < 825) ok = do_grow_or_shrink(true);
      else if (r < 860) ok = do_grow_or_shrink(false);
      else if (r < 930) ok = do_register();
      else if (r < 960) ok = do_unregister();
      else if (r < 965) ok = model_.pool_alive() ? destroy() : true;
      else if (r < 975) ok = do_unknown();
      if (!ok) return false;
    }
    return true;
  }

  bool teardown() {
    // registered_files() returns a copy, so unregister() may alter current_ during the loop. The
    // files go before the pool, and their contents on disk are compared after each one.
    for (int file : registered_files())
      if (!unregister(file)) return false;
    if (model_.pool_alive() && !destroy()) return false;
    return true;
  }

  std::mt19937 rng_;
  int steps_;
  long fail_at_;
  std::int16_t buffer_size_;
  testing::TempDir dir_;
  CacheModel model_;
  // Not cleared when the pool is destroyed; model_.pool_alive() tells whether it may be followed.
  BlockPool* pool_ = nullptr;
  // An entry is null once its registration has ended.
  std::vector<CachedFile*> engine_;          // by model registration
  std::vector<std::string> path_of_;         // by model registration
  std::map<std::string, int> current_;       // path -> its registration, -1 = none
  std::vector<std::string> paths_;
  std::vector<Hold> holds_;
  std::map<int, std::uint8_t*> pointer_of_;  // model buffer -> engine data area
  std::map<std::uint8_t*, int> buffer_of_;
  std::deque<std::string> log_;
  std::map<std::string, long>* counts_ = nullptr;

 public:
  // Set by the test between construction and go(); while null, no outcomes are tallied.
  std::map<std::string, long>* outcomes_ = nullptr;  // by call, result and status (a tally)
};

void print_counts(const std::map<std::string, long>& counts) {
  std::ostringstream out;
  for (const auto& [name, n] : counts) out << " " << name << "=" << n;
  std::printf("calls compared:%s\n", out.str().c_str());
}

TEST(CacheDiffCheck, RandomCallsMatchTheModel) {
  int first = 1;
  int last = 20;
  env_range("CACHE_DIFF_SEEDS", &first, &last);
  int steps = env_int("CACHE_DIFF_STEPS", 3000);
  std::map<std::string, long> counts;
  std::map<std::string, long> outcomes;
  for (int seed = first; seed <= last; ++seed) {
    CacheRun run(static_cast<unsigned>(seed), steps, 0);
    run.outcomes_ = &outcomes;
    // Stops at the first seed that disagrees, leaving that seed's log as the last output and the
    // tallies unprinted.
    ASSERT_TRUE(run.go(&counts)) << "seed " << seed;
  }
  print_counts(counts);
  std::printf("results/statuses:");
  print_counts(outcomes);
}

TEST(CacheDiffCheck, EveryFailingCallMatchesTheModel) {
  int first = 1;
  int last = 8;
  env_range("CACHE_DIFF_FAIL_SEEDS", &first, &last);
  int steps = env_int("CACHE_DIFF_FAIL_STEPS", 400);
  std::map<std::string, long> counts;
  std::map<std::string, long> outcomes;
  long runs = 0;
  for (int seed = first; seed <= last; ++seed) {
    // A run without a failure comes first: it shows that the sequence agrees as such, and its I/O
    // count says how many failing runs there are to make. A count of 250 means 250 more runs for
    // this seed.
    CacheRun plain(static_cast<unsigned>(seed), steps, 0);
    ASSERT_TRUE(plain.go(nullptr)) << "seed " << seed;
    for (long k = 1; k <= plain.io_calls(); ++k, ++runs) {
      // Run k repeats the plain run exactly up to its k-th I/O call. From there results may
      // differ, and with them the later random choices, so the rest can be a different sequence.
      CacheRun run(static_cast<unsigned>(seed), steps, k);
      run.outcomes_ = &outcomes;
      ASSERT_TRUE(run.go(&counts)) << "seed " << seed << ", failing call " << k;
    }
  }
  std::printf("runs with a failing call: %ld\n", runs);
  print_counts(counts);
  std::printf("results/statuses:");
  print_counts(outcomes);
}

}  // namespace
}  // namespace vorsa::diffcheck
