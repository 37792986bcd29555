// The launcher's own folder in TMPDIR (or /tmp), where the simulated board lives: umockdev's
// testbed and the wiringPi stand-in's record go into it, and it goes at the end with
// whatever is in it (a launcher killed by SIGKILL leaves it there). The board is made only
// where it can be: the folder is made and written into first, and the descriptors and the
// memory the board takes are there (some 50 MB of address space, 20 descriptors, 64 kB of
// TMPDIR, 160 kB with a capture of led_blink, whose stand-in maps its record there), or
// the constructor throws and says which is missing (TMPDIR's error, a full disk's,
// "ulimit -n N", "ulimit -v N", a file size limit: "ulimit -f"), so that the launcher ends
// with one message, status 1, and leaves nothing behind. The folder's path is from the root
// (a relative TMPDIR is taken in the current folder), so that a program that changes folder
// keeps the board. A TMPDIR whose path leaves no room for the testbed's sockets (a Unix
// socket's path is short: 50 characters of TMPDIR at most) is refused the same way, with
// that length: a board made elsewhere would write where nobody asked, and one reached
// through a short link would not be the folder that /proc shows a program's nodes in.
// GLib ends a process at once on an error of its own (a race with another process filling
// the disk, say): from watch_glib_errors() on, such an error is
// said the same way, the folder removed and the launcher ended with status 1 instead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace sim_board {

class Board_folder {
  public:
    // program_room: the bytes that files of the program's own in the folder take besides
    // the board's (the wiringPi stand-in's record, which it maps: a disk without room for
    // it would end the program by SIGBUS).
    explicit Board_folder(std::size_t program_room = 0);
    ~Board_folder();
    Board_folder(const Board_folder&) = delete;
    Board_folder& operator=(const Board_folder&) = delete;

    const std::string& path() const { return path_; }

    // Runs make with TMPDIR naming this folder, where umockdev puts its testbed; TMPDIR is
    // as it was again afterwards, for the program.
    void inside(const std::function<void()>& make) const;

    // The program, once started, which ends with the launcher when GLib ends it.
    static void started(pid_t program);

    // GLib's errors, from now on, end the launcher as above; its other messages go on to
    // standard error as before. Once, before anything of GLib's runs.
    static void watch_glib_errors();

  private:
    std::string path_;
};

} // namespace sim_board
