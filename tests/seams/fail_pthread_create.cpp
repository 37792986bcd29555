// Preloaded into a program under test: its Nth pthread_create fails with EAGAIN, N from
// FAIL_PTHREAD_CREATE_AT (counted from 1); every other call reaches the real one.
#include "Seam_setting.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
long failing_call()
{
    return seam_setting("FAIL_PTHREAD_CREATE_AT", 0, 1);
}
} // namespace

// glibc's own parameter names are reserved identifiers, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                              void* arg) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static std::atomic<long> calls{0};
    if (++calls == failing_call()) {
        return EAGAIN;
    }
    auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, body, arg);
}
