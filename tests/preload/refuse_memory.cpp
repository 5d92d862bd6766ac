// A library that tests preload (LD_PRELOAD) into the program to refuse
// memory and threads at chosen points, as a machine that has run out would.
// It is set by the environment of the process it is loaded into:
//
//   MELQUIN_REFUSE_AT=N          refuse the Nth counted allocation (1 is the first;
//                                0 refuses none: the run only counts)
//   MELQUIN_REFUSE_ONWARD=1      ...and every counted allocation after it
//   MELQUIN_REFUSE_IN=NAME       count only the allocations made inside a function
//                                whose symbol (as its library exports it, mangled)
//                                holds NAME; without MELQUIN_REFUSE_AT, refuse the first
//   MELQUIN_REFUSE_THREAD=main|other|any
//                                whose allocations count: the main thread's
//                                (the default), the other threads', or all
//   MELQUIN_REFUSE_CALLER=program|any
//                                count only the calls made from the
//                                program's own text (its operator new, which
//                                every library's new reaches too), or all
//   MELQUIN_REFUSE_THREADS_FROM=K
//                                refuse the Kth thread creation and every later one
//   MELQUIN_REFUSE_TRACE=1       write the stack of each refusal to stderr
//
// Allocations are malloc, calloc, realloc, posix_memalign, aligned_alloc
// and memalign. melquin_refusal_counts() tells a driver how many calls have
// been counted so far, so that a test can learn a run's totals first and
// then place its refusals within them.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

enum class Threads { kMain, kOther, kAny };

struct Settings {
  long at = 0;  // 0: no allocation is refused
  const char* in = nullptr;  // refuse inside this function
  bool onward = false;
  Threads threads = Threads::kMain;
  bool programOnly = false;
  long threadsFrom = 0;  // 0: every thread creation goes through
  bool trace = false;
  uintptr_t textStart = 0, textEnd = 0;
};

std::atomic<int> ready{0};  // 0 not read, 1 being read, 2 read
Settings settings;
std::atomic<long> counted{0};
std::atomic<long> threadsCreated{0};


long Number(const char* name) {
  const char* value = std::getenv(name);  // getenv allocates nothing
  return value ? std::strtol(value, nullptr, 10) : 0;
}

bool Is(const char* name, const char* wanted) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, wanted) == 0;
}

int FindProgramText(dl_phdr_info* info, std::size_t, void* data) {
  auto* found = static_cast<Settings*>(data);
  // The first object is the program itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && (header.p_flags & PF_X)) {
      found->textStart = info->dlpi_addr + header.p_vaddr;
      found->textEnd = found->textStart + header.p_memsz;
    }
  }
  return 1;
}

const Settings* Read() {
  int state = ready.load(std::memory_order_acquire);
  if (state == 2) return &settings;
  if (state == 1 || !ready.compare_exchange_strong(state, 1)) return nullptr;  // reading: count nothing yet
  settings.at = Number("MELQUIN_REFUSE_AT");
  settings.onward = Is("MELQUIN_REFUSE_ONWARD", "1");
  settings.in = std::getenv("MELQUIN_REFUSE_IN");
  if (settings.in && !std::getenv("MELQUIN_REFUSE_AT")) settings.at = 1;
  settings.threads = Is("MELQUIN_REFUSE_THREAD", "other") ? Threads::kOther
                     : Is("MELQUIN_REFUSE_THREAD", "any") ? Threads::kAny
                                                          : Threads::kMain;
  settings.programOnly = Is("MELQUIN_REFUSE_CALLER", "program");
  settings.threadsFrom = Number("MELQUIN_REFUSE_THREADS_FROM");
  if (settings.programOnly) dl_iterate_phdr(FindProgramText, &settings);
  settings.trace = Is("MELQUIN_REFUSE_TRACE", "1");
  if (settings.trace || settings.in) {
    void* warm[1];
    backtrace(warm, 1);  // loads what it needs now, not in the middle of a refusal
  }
  ready.store(2, std::memory_order_release);
  return &settings;
}

// Whether the call is made inside the named function.
bool Inside(const char* name) {
  void* frames[48];
  const int depth = backtrace(frames, 48);
  for (int i = 1; i < depth; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_sname && std::strstr(info.dli_sname, name)) return true;
  }
  return false;
}

// Whether this call is refused; counts it when it is one that counts.
bool Refused(void* caller) {
  const Settings* s = Read();
  if (!s) return false;
  const bool main = syscall(SYS_gettid) == getpid();
  if ((s->threads == Threads::kMain && !main) || (s->threads == Threads::kOther && main)) return false;
  const auto from = reinterpret_cast<uintptr_t>(caller);
  if (s->programOnly && (from < s->textStart || from >= s->textEnd)) return false;
  // Past its one refusal, a run need not look at stacks any more, which is slow.
  if (s->in && ((s->at > 0 && !s->onward && counted.load(std::memory_order_relaxed) >= s->at) || !Inside(s->in))) {
    return false;
  }
  const long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool refused = s->at > 0 && (n == s->at || (s->onward && n > s->at));
  if (refused && s->trace) {
    void* frames[48];
    const char note[] = "refused here:\n";
    (void)!write(STDERR_FILENO, note, sizeof note - 1);
    backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
  }
  return refused;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void melquin_refusal_counts(long* allocations, long* threads) {
  *allocations = counted.load();
  *threads = threadsCreated.load();
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (Refused(__builtin_return_address(0))) return nullptr;
  return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  if (Refused(__builtin_return_address(0))) return nullptr;
  return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* memory, std::size_t size) {
  if (size > 0 && Refused(__builtin_return_address(0))) return nullptr;
  return __libc_realloc(memory, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  if (Refused(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (Refused(__builtin_return_address(0))) return nullptr;
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (Refused(__builtin_return_address(0))) return ENOMEM;
  void* got = __libc_memalign(alignment, size);
  if (!got) return ENOMEM;
  *memory = got;
  return 0;
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const long n = threadsCreated.fetch_add(1) + 1;
  const Settings* s = Read();
  if (s && s->threadsFrom > 0 && n >= s->threadsFrom) return EAGAIN;
  return real(thread, attributes, start, argument);
}

}  // extern "C"
