// peak_memory FILE COMMAND ARGS...: runs the command and writes its peak resident
// memory in KiB to FILE; exits with the command's status. A test cannot measure
// this itself: a child starts as a copy of its parent, and its peak counts the
// parent's memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 2;
  std::fprintf(f, "%ld\n", usage.ru_maxrss);
  std::fclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
