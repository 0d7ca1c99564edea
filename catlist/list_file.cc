#include "catlist/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorsa {
namespace {

bool is_regular(int fd, struct stat& status) {
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int open_list(const char* path, int catalogue) {
  const int list = ::open(path, O_WRONLY | O_CREAT, 0666);
  if (list < 0) return -1;
  struct stat list_status;
  struct stat catalogue_status;
  if (is_regular(list, list_status) && ::fstat(catalogue, &catalogue_status) == 0 &&
      list_status.st_dev == catalogue_status.st_dev &&
      list_status.st_ino == catalogue_status.st_ino && ::ftruncate(list, 0) != 0) {
    ::close(list);
    return -1;
  }
  return list;
}

bool close_list(int list) {
  struct stat status;
  bool cut = true;
  if (is_regular(list, status)) {
    const off_t written = ::lseek(list, 0, SEEK_CUR);
    cut = written >= 0 && (written == status.st_size || ::ftruncate(list, written) == 0);
  }
  const bool closed = ::close(list) == 0;
  return cut && closed;
}

}  // namespace vorsa
