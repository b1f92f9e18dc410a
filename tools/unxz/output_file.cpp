#include "tools/unxz/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An interrupted run removes its temporary file too. The handler may only use what
// is safe in a signal handler, hence the fixed buffer.
char pending_temporary[PATH_MAX];
volatile sig_atomic_t pending_temporary_set = 0;

void remove_pending_temporary(int signal_number) {
  if (pending_temporary_set) unlink(pending_temporary);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void remove_on_interrupt(const std::string& path) {
  if (path.size() >= sizeof pending_temporary) return;
  std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
  pending_temporary_set = 1;
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction old_action;
    // A signal that the caller ignores (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = remove_pending_temporary;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  path_ = path;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(errno);
  if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd_ >= 0 || fail(errno);
  }
  // Replacing a file must not get round its own protection.
  if (exists && access(path.c_str(), W_OK) != 0) return fail(errno);

  target_ = path;
  if (exists) {
    // Through a symbolic link to the file itself, as writing it in place would.
    if (char* real = realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  const size_t slash = target_.rfind('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) return fail(EISDIR);
  std::string pattern = target_.substr(0, slash + 1) + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // The interrupt signals wait while the file is made and its name recorded, so that
  // no signal can leave it behind between the two.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&interrupts, signal_number);
  sigprocmask(SIG_BLOCK, &interrupts, &previous);
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  const int made_errno = errno;
  if (fd_ >= 0) {
    temporary_ = buffer.data();
    remove_on_interrupt(temporary_);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) return fail(made_errno);
  if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) {
    // Not allowed (not root): the file becomes the caller's, as a new one would.
  }
  if (fchmod(fd_, exists ? st.st_mode & 07777 : new_file_mode()) != 0) return fail(errno);
  return true;
}

bool OutputFile::write(const uint8_t* data, size_t size) {
  // Measured: a large output goes into the page cache several times faster in
  // pieces of 1 MiB than in one call.
  constexpr size_t piece = 1 << 20;
  while (size > 0) {
    ssize_t n = ::write(fd_, data, std::min(size, piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += n;
    size -= (size_t)n;
  }
  return true;
}

bool OutputFile::commit() {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail(errno);
  if (!temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
    pending_temporary_set = 0;
    temporary_.clear();
  }
  return true;
}

bool OutputFile::fail(int error_number) {
  error_ = "cannot write " + path_ + ": " + std::strerror(error_number);
  discard();
  return false;
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    pending_temporary_set = 0;
    temporary_.clear();
  }
}
