// Preloaded into a program under test: open() of the path in FAIL_OPEN_PATH fails with the
// errno in FAIL_OPEN_ERRNO (a number); every other open reaches the next library's, such
// as umockdev's preload when that follows in LD_PRELOAD.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using Open = int (*)(const char*, int, ...);

int open_through(const char* path, int flags, std::va_list arguments)
{
    const char* failing = std::getenv("FAIL_OPEN_PATH");
    const char* error_text = std::getenv("FAIL_OPEN_ERRNO");
    if (failing != nullptr && error_text != nullptr && std::strcmp(path, failing) == 0) {
        errno = static_cast<int>(std::strtol(error_text, nullptr, 10));
        return -1;
    }
    // The mode is there only when the call creates a file.
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

} // namespace

// glibc's own parameter names are reserved identifiers, which these definitions cannot take.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)
extern "C" int open(const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const int fd = open_through(path, flags, arguments);
    va_end(arguments);
    return fd;
}

// On a 64-bit system the two are one function; a program may call either name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
// NOLINTEND(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)
