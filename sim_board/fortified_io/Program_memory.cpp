#include "Program_memory.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim_board::board_file {
namespace {

std::uintptr_t page_size()
{
    static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

void* at_address(std::uintptr_t at)
{
    return reinterpret_cast<void*>(at); // NOLINT(performance-no-int-to-ptr)
}

bool accessible(std::uintptr_t at, std::size_t length, bool writable)
{
    if (length == 0) {
        return true;
    }
    if (at + length < at) {
        return false;
    }
    constexpr int batch = 128;
    char scratch[batch] = {}; // what the check reads (and writes back)
    iovec remote[batch];
    const std::uintptr_t end = at + length;
    std::uintptr_t next = at;
    while (next < end) {
        int count = 0;
        for (; count < batch && next < end; ++count) {
            remote[count] = {at_address(next), 1};
            const std::uintptr_t following = (next & ~(page_size() - 1)) + page_size();
            next = following > next ? following : end;
        }
        iovec local{scratch, static_cast<std::size_t>(count)};
        const long got = syscall(SYS_process_vm_readv, getpid(), &local, 1, remote, count, 0);
        if (got < 0 && errno == ENOSYS) {
            return true;
        }
        if (got != count) {
            return false;
        }
        if (writable &&
            syscall(SYS_process_vm_writev, getpid(), &local, 1, remote, count, 0) != count) {
            return false;
        }
    }
    return true;
}

bool copy_in(void* into, std::uintptr_t at, std::size_t length, bool unchecked_copy)
{
    iovec local{into, length};
    iovec remote{at_address(at), length};
    const long got = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && errno == ENOSYS && unchecked_copy) {
        std::memcpy(into, at_address(at), length);
        return true;
    }
    if (got != static_cast<long>(length)) {
        std::memset(into, 0, length);
        return false;
    }
    return true;
}

} // namespace sim_board::board_file
