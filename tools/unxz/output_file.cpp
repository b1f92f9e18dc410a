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

// The signals whose default action ends the process and that a process may catch:
// each of them would otherwise leave the temporary file behind.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS}) {
    sigaddset(&set, signal_number);
  }
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
    sigaddset(&set, signal_number);
  return set;
}

void remove_pending_temporary(int signal_number) {
  if (pending_temporary_set) unlink(pending_temporary);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void remove_on_interrupt(const std::string& path, const sigset_t& signals) {
  if (path.size() >= sizeof pending_temporary) return;
  std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
  pending_temporary_set = 1;
  for (int signal_number = 1; signal_number < NSIG; signal_number++) {
    if (sigismember(&signals, signal_number) != 1) continue;
    struct sigaction old_action;
    // A signal that the caller ignores (nohup) stays ignored, and one that a
    // runtime already handles (a sanitizer's fault report) stays with it.
    if (sigaction(signal_number, nullptr, &old_action) != 0 ||
        (old_action.sa_flags & SA_SIGINFO) != 0 || old_action.sa_handler != SIG_DFL)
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

// Where writing through path would create the file when path is missing: the end
// of its chain of symbolic links, each relative one taken from its link's folder.
// Path itself when it is no link.
bool creation_target(const std::string& path, std::string& target) {
  target = path;
  for (int links = 0;; links++) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == 40) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> link((size_t)PATH_MAX + 1);
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return false;
    if ((size_t)n == link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string to(link.data(), (size_t)n);
    const size_t slash = target.rfind('/');
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
}

// The hidden name beside the target, "." NAME ".XXXXXX", within the folder's limit
// on the length of a name: a long NAME is cut.
std::string temporary_pattern(const std::string& folder, const std::string& name) {
  const char* suffix = ".XXXXXX";
  long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const size_t room = (size_t)name_max - 1 - std::strlen(suffix);
  return folder + "." + name.substr(0, std::min(name.size(), room)) + suffix;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  path_ = path;
  // A file-size limit (ulimit -f) then fails a write, which is reported, rather
  // than ending the process.
  signal(SIGXFSZ, SIG_IGN);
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

  // Through a symbolic link to the file itself, as writing it in place would; a
  // link to a missing file gets that file.
  target_ = path;
  if (exists) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  } else if (!creation_target(path, target_)) {
    return fail(errno);
  }
  const size_t slash = target_.rfind('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) return fail(EISDIR);
  std::string pattern = temporary_pattern(target_.substr(0, slash + 1), name);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // The ending signals wait while the file is made and its name recorded, so that
  // no signal can leave it behind between the two.
  const sigset_t signals = ending_signals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &signals, &previous);
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  const int made_errno = errno;
  if (fd_ >= 0) {
    temporary_ = buffer.data();
    remove_on_interrupt(temporary_, signals);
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
