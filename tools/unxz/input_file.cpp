#include "tools/unxz/input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

InputFile::~InputFile() {
  if (mapped_ != nullptr) munmap(mapped_, size_);
}

bool InputFile::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Read ahead in one go: the decoder goes through all of it.
    void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      mapped_ = static_cast<uint8_t*>(p);
      size_ = (size_t)st.st_size;
    }
  } else {
    ok = read_all(fd);
  }
  int error_number = errno;
  close(fd);
  errno = error_number;
  return ok;
}

bool InputFile::read_all(int fd) {
  read_.resize(1 << 16);
  for (;;) {
    if (size_ == read_.size()) read_.resize(read_.size() * 2);
    ssize_t n = read(fd, read_.data() + size_, read_.size() - size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    size_ += (size_t)n;
  }
}
