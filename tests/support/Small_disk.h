// A filesystem of a few pages that fills up, for the tests of a full disk, made by a user
// without root as well as by root.
#pragma once

#include "Files.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace test_support {

// A tmpfs of a few pages, seen by no other process on the machine. A helper process of its
// own makes it: it enters a mount namespace of its own (for a user without root, owned by a
// user namespace of its own, where the user and group are mapped to root, as
// `unshare --user --map-root-user --mount` maps them), then mounts the tmpfs on a folder and
// waits. The disk is
// reached through that process's root (/proc/PID/root), which the test and the programs it
// starts (the same user) may open: a file on it fills up as on any disk. Without user
// namespaces (a kernel that forbids them to this user) the constructor throws, naming the
// setting. The helper ends, and the disk with it, with this object.
class Small_disk {
  public:
    explicit Small_disk(std::size_t pages);
    ~Small_disk();
    Small_disk(const Small_disk&) = delete;
    Small_disk& operator=(const Small_disk&) = delete;

    // The path of name on the disk.
    std::string path(const std::string& name) const;
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    const Temporary_folder folder_;
    pid_t helper_ = -1;
    int hold_ = -1; // the helper lives until this end of its pipe closes
};

} // namespace test_support
