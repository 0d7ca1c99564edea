// Mapped files (mapped_files.h): each mapped descriptor's mapping and known end, and the
// SIGBUS handler that turns a page that cannot be had into a failed transfer.
#include "engine/platform/mapped_files.h"

#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace vorsa {
namespace {

// Positions are 32-bit and never negative, so one mapping of 2 GiB covers every byte a read can
// reach, however far the file grows while it is open. Only address space is taken: pages
// come in as they are touched.
constexpr std::size_t kMapLength = std::size_t{1} << 31;

struct Mapping {
  int fd;
  char* base;
  std::size_t end;  // the known end: every byte below it is in the file
  bool writable;    // false for a descriptor open for reading only, whose pages are mapped so
};

bool enabled = false;
std::vector<Mapping> mappings;

Mapping* mapping_of(int fd) {
  for (Mapping& m : mappings) {
    if (m.fd == fd) return &m;
  }
  return nullptr;
}

// The copy in progress, if a mapped transfer is copying now; the SIGBUS handler returns to it.
thread_local sigjmp_buf* copy_in_flight = nullptr;
struct sigaction earlier_bus_action;
bool bus_handler_installed = false;

// A fault inside a mapped transfer's copy fails that transfer. Any other SIGBUS goes to the
// action that was in place before: a handler of the program's is called; the default action (or
// none) is put back, and then meets the faulting access when that runs again, or, for a signal
// sent by another process, the signal raised once more.
void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (copy_in_flight != nullptr) siglongjmp(*copy_in_flight, 1);
  const struct sigaction& earlier = earlier_bus_action;
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    earlier.sa_sigaction(signal, info, context);
    return;
  }
  if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(signal);
    return;
  }
  sigaction(SIGBUS, &earlier, nullptr);
  bus_handler_installed = false;
  if (info == nullptr || info->si_code <= 0) std::raise(signal);
}

void install_bus_handler() {
  if (bus_handler_installed) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  // SA_NODEFER: the handler leaves by siglongjmp, without restoring a signal mask, so SIGBUS
  // must not be blocked while it runs, or the next fault would end the process.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bus_handler_installed = sigaction(SIGBUS, &action, &earlier_bus_action) == 0;
}

// Copies n bytes to or from the mapping; false when a page could not be had.
bool guarded_copy(char* to, const char* from, std::size_t n) {
  sigjmp_buf resume;
  if (sigsetjmp(resume, 0) != 0) {
    copy_in_flight = nullptr;
    return false;
  }
  copy_in_flight = &resume;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the handler sees the copy as begun
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // and as ended only after it is done
  copy_in_flight = nullptr;
  return true;
}

// The mapped bytes [pos, pos + n), or nullptr when the descriptor has no mapping or they reach
// past its known end.
char* mapped_range(int fd, std::int32_t pos, std::size_t n) {
  const Mapping* m = mapping_of(fd);
  if (m == nullptr || pos < 0) return nullptr;
  const auto start = static_cast<std::size_t>(pos);
  if (start > m->end || n > m->end - start) return nullptr;
  return m->base + start;
}

}  // namespace

void mf_enable(bool on) {
  if (on) install_bus_handler();
  enabled = on;
}

void mf_attach(int fd) {
  if (!enabled || fd < 0 || mapping_of(fd) != nullptr) return;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  void* base = mmap(nullptr, kMapLength, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return;
  const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  mappings.push_back({fd, static_cast<char*>(base), std::min(size, kMapLength), writable});
}

void mf_detach(int fd) {
  for (auto it = mappings.begin(); it != mappings.end(); ++it) {
    if (it->fd == fd) {
      munmap(it->base, kMapLength);
      mappings.erase(it);
      return;
    }
  }
}

bool mf_mapped(int fd) { return mapping_of(fd) != nullptr; }

long mf_read(int fd, std::int32_t pos, char* out, std::size_t n) {
  const char* from = mapped_range(fd, pos, n);
  if (from == nullptr) return -2;
  if (n == 0) return 0;
  return guarded_copy(out, from, n) ? static_cast<long>(n) : -1;
}

long mf_write(int fd, std::int32_t pos, const char* in, std::size_t n) {
  const Mapping* m = mapping_of(fd);
  if (m != nullptr && !m->writable) return -2;  // the descriptor refuses it, as it should
  char* to = mapped_range(fd, pos, n);
  if (to == nullptr) return -2;
  if (n == 0) return 0;
  return guarded_copy(to, in, n) ? static_cast<long>(n) : -1;
}

void mf_after_write(int fd, std::int32_t pos, std::size_t n) {
  Mapping* m = mapping_of(fd);
  if (m == nullptr || pos < 0 || n == 0) return;
  m->end = std::max(m->end, std::min(static_cast<std::size_t>(pos) + n, kMapLength));
}

}  // namespace vorsa
