// Preloaded into `tn` by tests (LD_PRELOAD): makes one allocation of the
// program's own fail, on a thread of its runtime, where its tasks run.
//
// TARNEL_TEST_FAIL_ALLOCATION=N: the first allocation at or after the N-th
// of the process that a runtime worker ("tn-worker…") makes outside DuckDB's
// own code fails, as malloc does when no memory is left; every other
// allocation succeeds. DuckDB's own failures are DuckDB's to handle.
// TARNEL_TEST_FAIL_ALLOCATION_IN=<part of a name>: the first allocation
// outside DuckDB's own code, on whatever thread, made inside a function of
// the program whose name in its symbol table (mangled) holds that part
// fails instead: one allocation of a given piece of code.
// TARNEL_TEST_ALLOCATION_COUNT=<path>: the count of allocations of the
// process is written there as it exits, for a test to spread N over, and
// after it how many failed (0 or 1).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The address ranges of the program's functions named by
// TARNEL_TEST_FAIL_ALLOCATION_IN (a function and its cold part, say).
#define MAX_FUNCTIONS 16
static uintptr_t function_start[MAX_FUNCTIONS];
static uintptr_t function_end[MAX_FUNCTIONS];
static int function_count = 0;

// Read from the program's own file, whose symbol table names every function.
static void find_functions(const char* part) {
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat file;
  void* image = fstat(fd, &file) == 0 ? mmap(NULL, (size_t)file.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  if (image == MAP_FAILED) return;
  const char* bytes = image;
  const Elf64_Ehdr* header = image;
  const Elf64_Shdr* sections = (const Elf64_Shdr*)(bytes + header->e_shoff);
  // Where the program was loaded, from its entry point as run and as linked.
  const uintptr_t loaded_at = getauxval(AT_ENTRY) - header->e_entry;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const Elf64_Sym* symbols = (const Elf64_Sym*)(bytes + sections[i].sh_offset);
    const char* names = bytes + sections[sections[i].sh_link].sh_offset;
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t at = 0; at < count && function_count < MAX_FUNCTIONS; ++at) {
      if (ELF64_ST_TYPE(symbols[at].st_info) != STT_FUNC || symbols[at].st_size == 0) continue;
      if (strstr(names + symbols[at].st_name, part) == NULL) continue;
      function_start[function_count] = loaded_at + symbols[at].st_value;
      function_end[function_count] = function_start[function_count] + symbols[at].st_size;
      ++function_count;
    }
  }
  munmap(image, (size_t)file.st_size);
}

// Whether a call on the stack was made from one of those functions (a
// return address falls just past its call).
static int inside_a_named_function(void) {
  void* frames[48];
  const int count = backtrace(frames, 48);
  for (int i = 1; i < count; ++i) {
    const uintptr_t returned_to = (uintptr_t)frames[i];
    for (int f = 0; f < function_count; ++f) {
      if (returned_to > function_start[f] && returned_to <= function_end[f]) return 1;
    }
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
  fprintf(file, "%ld %d\n", __atomic_load_n(&allocations, __ATOMIC_RELAXED), __atomic_load_n(&failed, __ATOMIC_RELAXED));
  fclose(file);
}

void* malloc(size_t bytes) {
  // What the checks below allocate (the unwinder, once) is not counted.
  if (looking) return __libc_malloc(bytes);
  if (!__atomic_exchange_n(&read_settings, 1, __ATOMIC_ACQ_REL)) {
    const char* from = getenv("TARNEL_TEST_FAIL_ALLOCATION");
    if (from != NULL) fail_from = atol(from);
    const char* in = getenv("TARNEL_TEST_FAIL_ALLOCATION_IN");
    if (in != NULL && *in != '\0') {
      looking = 1;
      find_functions(in);
      looking = 0;
      fail_from = function_count > 0 ? 1 : 0;
    }
    count_path = getenv("TARNEL_TEST_ALLOCATION_COUNT");
    if (count_path != NULL) atexit(write_count);
  }
  const long at = __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
  if (fail_from > 0 && at >= fail_from && !__atomic_load_n(&failed, __ATOMIC_RELAXED)) {
    looking = 1;
    const int eligible = (function_count > 0 ? inside_a_named_function() : on_a_worker()) && !engine_allocates();
    looking = 0;
    if (eligible && !__atomic_exchange_n(&failed, 1, __ATOMIC_ACQ_REL)) {
      errno = ENOMEM;
      return NULL;
    }
  }
  return __libc_malloc(bytes);
}
