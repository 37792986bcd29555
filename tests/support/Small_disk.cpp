#include "Small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// Writes text into the file at path; false, errno set, when it cannot.
bool write_to(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    close(fd);
    errno = error;
    return done;
}

// What the helper reports back: the step that failed and its errno, or nothing when the
// disk is mounted.
struct Report {
    int step;
    int error_number;
};

enum Step : int { mounted, mount_namespace, user_namespace, user_map, mount_tmpfs };

std::string failure(const Report& report, std::size_t size, const std::string& folder)
{
    const std::string error = std::strerror(report.error_number);
    switch (report.step) {
    case user_namespace:
        return "no user and mount namespace of this test's own for a small disk: unshare: " +
               error +
               " (the kernel forbids user namespaces to this user: Debian's setting is "
               "sysctl kernel.unprivileged_userns_clone=1, and user.max_user_namespaces must "
               "not be 0)";
    case user_map:
        return "cannot map this user to root in a user namespace of its own: " + error;
    case mount_namespace:
        return "no mount namespace of this test's own for a small disk: unshare: " + error;
    default:
        return "cannot mount a tmpfs of " + std::to_string(size) + " bytes on " + folder + ": " +
               error;
    }
}

} // namespace

Small_disk::Small_disk(std::size_t pages)
    : size_(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
{
    // Everything the helper needs is made before fork: after it, in a process with other
    // threads, the child only makes system calls.
    const std::string uid_map = "0 " + std::to_string(getuid()) + " 1\n";
    const std::string gid_map = "0 " + std::to_string(getgid()) + " 1\n";
    const std::string options = "size=" + std::to_string(size_) + ",mode=0700";
    const std::string& folder = folder_.path();
    const bool as_root = geteuid() == 0;
    int report_pipe[2];
    int hold_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0 || pipe2(hold_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    helper_ = fork();
    if (helper_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (helper_ == 0) {
        close(report_pipe[0]);
        close(hold_pipe[1]);
        Report report{mounted, 0};
        if (as_root) {
            // Root needs no user namespace (and keeps working in a chroot, where the kernel
            // refuses one). Mounts made from here on stay in this namespace once it is
            // private; in a chroot, whose root is no mount point, making it private fails,
            // and the disk shows wherever the chroot's mounts show until the helper ends.
            if (unshare(CLONE_NEWNS) != 0) {
                report = {mount_namespace, errno};
            } else {
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            }
        } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            report = {user_namespace, errno};
        } else if (!write_to("/proc/self/setgroups", "deny") ||
                   !write_to("/proc/self/uid_map", uid_map) ||
                   !write_to("/proc/self/gid_map", gid_map)) {
            // A mount namespace owned by a user namespace of its own takes its mounts from
            // the parent as slaves: none of its own goes back, so nothing more is needed.
            report = {user_map, errno};
        }
        if (report.step == mounted &&
            mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            report = {mount_tmpfs, errno};
        }
        // A report that cannot be sent reads as a short one on the other end.
        const ssize_t sent = write(report_pipe[1], &report, sizeof report);
        if (sent == sizeof report && report.step == mounted) {
            char ignored = 0;
            // Holds the namespace, and the disk, until the test closes its end (or ends).
            while (read(hold_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
            }
        }
        _exit(0);
    }
    close(report_pipe[1]);
    close(hold_pipe[0]);
    hold_ = hold_pipe[1];
    Report report{mount_tmpfs, EIO};
    const bool read_whole = read(report_pipe[0], &report, sizeof report) == sizeof report;
    close(report_pipe[0]);
    if (!read_whole || report.step != mounted) {
        close(hold_);
        waitpid(helper_, nullptr, 0);
        throw std::runtime_error(failure(report, size_, folder));
    }
}

Small_disk::~Small_disk()
{
    close(hold_);
    waitpid(helper_, nullptr, 0);
}

std::string Small_disk::path(const std::string& name) const
{
    return "/proc/" + std::to_string(helper_) + "/root" + folder_.path(name);
}

} // namespace test_support
