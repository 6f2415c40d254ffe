// tn-child-rusage: runs a command and writes what the kernel counted for it
// (and the children it waited for) beside the benchmarks' times, so that a
// change can be judged by what noise moves little. Used by the benchmarks.
//
//   tn-child-rusage OUT COMMAND [ARGS...]
//
// The command keeps this program's standard streams; once it ends, OUT gets
// one line "minor-faults N voluntary-switches N involuntary-switches N", and
// the program ends with the command's status (128 + the signal's number when
// a signal ended it; 127 when it could not be started).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "%s: fork: %s\n", argv[0], std::strerror(errno));
    return 127;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "%s: wait: %s\n", argv[0], std::strerror(errno));
      return 127;
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "minor-faults %ld voluntary-switches %ld involuntary-switches %ld\n",
                                     usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw) < 0 ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
