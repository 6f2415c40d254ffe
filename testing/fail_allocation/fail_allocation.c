// Preloaded into `tn` by tests (LD_PRELOAD): makes one allocation of the
// program's own fail, on a thread of its runtime, where its tasks run.
//
// TARNEL_TEST_FAIL_ALLOCATION=N: the first allocation at or after the N-th
// of the process that a runtime worker ("tn-worker…") makes outside DuckDB's
// own code fails, as malloc does when no memory is left; every other
// allocation succeeds. DuckDB's own failures are DuckDB's to handle.
// TARNEL_TEST_ALLOCATION_COUNT=<path>: the count of allocations of the
// process is written there as it exits, for a test to spread N over.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

extern void* __libc_malloc(size_t bytes);

static long fail_from = 0;
static const char* count_path = NULL;
static long allocations = 0;
static int failed = 0;
static int read_settings = 0;
static __thread __attribute__((tls_model("initial-exec"))) int looking = 0;

static int is_one_of(const char* text, const char* const* parts) {
  for (; *parts != NULL; ++parts) {
    if (strstr(text, *parts) != NULL) return 1;
  }
  return 0;
}

// Whether the allocation is one of DuckDB's own: the first frame past the
// allocators (this library's, the program's operator new, the C++ library's).
static int engine_allocates(void) {
  static const char* const allocators[] = {"fail_allocation", "libstdc++", "libgcc", NULL};
  void* frames[12];
  const int count = backtrace(frames, 12);
  for (int i = 1; i < count; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == NULL) continue;
    if (info.dli_sname != NULL && (strncmp(info.dli_sname, "_Zn", 3) == 0 || strcmp(info.dli_sname, "malloc") == 0))
      continue;
    if (is_one_of(info.dli_fname, allocators)) continue;
    return strstr(info.dli_fname, "libduckdb") != NULL;
  }
  return 0;
}

static int on_a_worker(void) {
  char name[17] = {0};
  prctl(PR_GET_NAME, name);
  return strncmp(name, "tn-worker", 9) == 0;
}

static void write_count(void) {
  FILE* file = fopen(count_path, "w");
  if (file == NULL) return;
  fprintf(file, "%ld\n", __atomic_load_n(&allocations, __ATOMIC_RELAXED));
  fclose(file);
}

void* malloc(size_t bytes) {
  // What the checks below allocate (the unwinder, once) is not counted.
  if (looking) return __libc_malloc(bytes);
  if (!__atomic_exchange_n(&read_settings, 1, __ATOMIC_ACQ_REL)) {
    const char* from = getenv("TARNEL_TEST_FAIL_ALLOCATION");
    if (from != NULL) fail_from = atol(from);
    count_path = getenv("TARNEL_TEST_ALLOCATION_COUNT");
    if (count_path != NULL) atexit(write_count);
  }
  const long at = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  if (fail_from > 0 && at >= fail_from && !__atomic_load_n(&failed, __ATOMIC_RELAXED)) {
    looking = 1;
    const int eligible = on_a_worker() && !engine_allocates();
    looking = 0;
    if (eligible && !__atomic_exchange_n(&failed, 1, __ATOMIC_ACQ_REL)) {
      errno = ENOMEM;
      return NULL;
    }
  }
  return __libc_malloc(bytes);
}
