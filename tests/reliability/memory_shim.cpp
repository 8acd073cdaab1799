// A limit on a program's address space where the kernel's cannot be had: loaded with LD_PRELOAD,
// it stands in for the allocator's entry points and refuses, with ENOMEM, an allocation that
// would take the process past the limit, as the kernel refuses the mapping under RLIMIT_AS.
//
//   VELMARON_MEMORY_LIMIT=N   bytes of address space: what the program has mapped when it
//                             first allocates (its code, libraries and data), less its stack,
//                             everything the allocator has handed out since, and the stacks of
//                             its running threads (a thread that would not fit is not started)
//
// An emulator running a program of another processor (qemu-user) maps the program's memory
// inside its own, and so ignores the program's RLIMIT_AS, which would limit the emulator; the
// program's allocations still come to this shim. The stack is left out because such an
// emulator maps it whole at the start, where the kernel counts only the part in use.
// The variable is taken out of the environment, so the program's children are not limited.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

enum class State { kUnread, kOff, kOn };
std::atomic<State> g_state{State::kUnread};
long g_limit = 0;
std::atomic<long> g_used{0}; // bytes mapped at the start plus bytes handed out

long Hex(const char*& p) {
    long v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            v = v * 16 + (c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v = v * 16 + (c - 'a' + 10);
        } else {
            return v;
        }
    }
}

// The bytes /proc/self/maps lists, the stack left out; read with system calls alone, as the
// allocator cannot be used while it is being stood in for.
long MappedBytes() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    long total = 0;
    char line[512];
    size_t fill = 0;
    for (;;) {
        const ssize_t n = ::read(fd, line + fill, sizeof line - 1 - fill);
        if (n <= 0) break;
        fill += static_cast<size_t>(n);
        line[fill] = '\0';
        char* start = line;
        for (char* end; (end = std::strchr(start, '\n')) != nullptr; start = end + 1) {
            *end = '\0';
            const char* p = start;
            const long from = Hex(p);
            ++p; // '-'
            const long to = Hex(p);
            if (std::strstr(start, "[stack]") == nullptr) total += to - from;
        }
        fill = static_cast<size_t>(line + fill - start);
        std::memmove(line, start, fill);
        if (fill == sizeof line - 1) fill = 0; // a line longer than any the kernel writes
    }
    ::close(fd);
    return total;
}

bool Limited() {
    State s = g_state.load(std::memory_order_acquire);
    if (s == State::kUnread) {
        const char* n = std::getenv("VELMARON_MEMORY_LIMIT");
        g_limit = n != nullptr ? std::atol(n) : 0;
        if (g_limit > 0) {
            ::unsetenv("VELMARON_MEMORY_LIMIT");
            g_used = MappedBytes();
        }
        s = g_limit > 0 ? State::kOn : State::kOff;
        g_state.store(s, std::memory_order_release);
    }
    return s == State::kOn;
}

// Takes `size` more bytes from the budget; false, with errno set, when they are not there. A
// request refused never counts, not even for a moment: an allocation made at the same time in
// another thread sees the budget as it is.
bool Take(size_t size) {
    if (!Limited()) return true;
    const long want = static_cast<long>(size);
    long used = g_used.load();
    do {
        if (want < 0 || used + want > g_limit) {
            errno = ENOMEM;
            return false;
        }
    } while (!g_used.compare_exchange_weak(used, used + want));
    return true;
}

// Counts what the allocator really gave (at least what was asked).
void* Given(void* p, size_t asked) {
    if (g_state.load(std::memory_order_relaxed) != State::kOn) return p;
    if (p == nullptr) {
        g_used.fetch_sub(static_cast<long>(asked));
    } else {
        g_used.fetch_add(static_cast<long>(::malloc_usable_size(p) - asked));
    }
    return p;
}

void Returned(void* p) {
    if (p != nullptr && g_state.load(std::memory_order_relaxed) == State::kOn)
        g_used.fetch_sub(static_cast<long>(::malloc_usable_size(p)));
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return Take(size) ? Given(__libc_malloc(size), size) : nullptr;
}

void* calloc(size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Take(total) ? Given(__libc_calloc(count, size), total) : nullptr;
}

void* realloc(void* old, size_t size) {
    const size_t before = old != nullptr ? ::malloc_usable_size(old) : 0;
    if (size > before && !Take(size - before)) return nullptr;
    void* p = __libc_realloc(old, size);
    if (g_state.load(std::memory_order_relaxed) == State::kOn) {
        const long grown = size > before ? static_cast<long>(size - before) : 0;
        if (p == nullptr && size != 0) {
            g_used.fetch_sub(grown); // the old block stays as it was
        } else {
            const long now = p != nullptr ? static_cast<long>(::malloc_usable_size(p)) : 0;
            g_used.fetch_add(now - static_cast<long>(before) - grown);
        }
    }
    return p;
}

void free(void* p) {
    Returned(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    return Take(size) ? Given(__libc_memalign(alignment, size), size) : nullptr;
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr && size != 0) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    return memalign(static_cast<size_t>(::sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

void* reallocarray(void* old, size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, total);
}

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Start {
    void* (*routine)(void*);
    void* arg;
    long stack;
};

void* Run(void* p) {
    const Start start = *static_cast<Start*>(p);
    __libc_free(p);
    void* result = start.routine(start.arg);
    g_used.fetch_sub(start.stack);
    return result;
}

} // namespace

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) {
    static const CreateFn real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!Limited()) return real(thread, attr, routine, arg);
    size_t stack = 0;
    pthread_attr_t defaults;
    if (attr == nullptr && ::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &stack);
        ::pthread_attr_destroy(&defaults);
    } else if (attr != nullptr) {
        ::pthread_attr_getstacksize(attr, &stack);
    }
    auto* start = static_cast<Start*>(__libc_malloc(sizeof(Start)));
    if (start == nullptr || !Take(stack)) {
        __libc_free(start);
        return EAGAIN; // as when the stack cannot be mapped
    }
    *start = {routine, arg, static_cast<long>(stack)};
    const int rc = real(thread, attr, Run, start);
    if (rc != 0) {
        g_used.fetch_sub(static_cast<long>(stack));
        __libc_free(start);
    }
    return rc;
}

} // extern "C"
