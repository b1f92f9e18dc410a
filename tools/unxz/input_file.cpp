#include "tools/unxz/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Reads go in pieces of at most this size, so that an endless input is noticed
// after at most one piece beyond the limit.
constexpr size_t read_step = 1 << 20;

}  // namespace

InputFile::~InputFile() { std::free(data_); }

InputFile::Status InputFile::open(const char* path, uint64_t largest) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable;
  Status status = read(fd, largest);
  int error_number = errno;
  close(fd);
  errno = error_number;
  return status;
}

// Large blocks grow in place or by remapping their pages, so growing by doubling
// costs no copy of what was read.
bool InputFile::reserve(size_t room) {
  if (room <= room_) return true;
  void* p = std::realloc(data_, room);
  if (p == nullptr) {
    errno = ENOMEM;
    return false;
  }
  data_ = static_cast<uint8_t*>(p);
  room_ = room;
  return true;
}

InputFile::Status InputFile::read(int fd, uint64_t largest) {
  size_ = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return unreadable;
  // One byte more than a regular file holds shows at once whether it grew.
  uint64_t first_room = 1 << 16;
  if (S_ISREG(st.st_mode)) {
    if ((uint64_t)st.st_size > largest) return too_large;
    first_room = (uint64_t)st.st_size + 1;
  }
  if (!reserve((size_t)first_room)) return unreadable;
  const uint64_t most_room = largest < UINT64_MAX ? largest + 1 : largest;
  for (;;) {
    if (size_ > largest) return too_large;
    if (size_ == room_) {
      const uint64_t grown = std::min<uint64_t>((uint64_t)room_ * 2, most_room);
      if (!reserve((size_t)std::max<uint64_t>(grown, room_ + 1))) return unreadable;
    }
    ssize_t n = ::read(fd, data_ + size_, std::min(room_ - size_, read_step));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable;
    if (n == 0) return ok;
    size_ += (size_t)n;
  }
}
