#include "Program_path.h"

#include "Environment.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace sim_board {

namespace {

// Why path is not a program that can be started, or nothing when it is one.
std::optional<std::string> not_a_program(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "a folder";
    }
    if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) {
        return std::strerror(EACCES);
    }
    return std::nullopt;
}

// The first bytes of a file: what the kernel reads to tell how to run it.
std::string head_of(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(count, '\0');
    in.read(head.data(), static_cast<std::streamsize>(count));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// The file the kernel runs for path: path, or the interpreter that its "#!" line names,
// and so on, as deep as the kernel goes.
std::string executed_file(std::string path)
{
    constexpr int kernel_depth = 4;
    for (int level = 0; level < kernel_depth; ++level) {
        const std::string head = head_of(path, 256);
        if (!head.starts_with("#!")) {
            break;
        }
        const std::size_t from = head.find_first_not_of(" \t", 2);
        if (from == std::string::npos) {
            break;
        }
        const std::size_t to = head.find_first_of(" \t\n", from);
        path = head.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    return path;
}

// An unsigned number of size bytes at offset in an ELF file's bytes, in the file's byte
// order.
std::uint64_t elf_number(const std::string& bytes, std::size_t offset, std::size_t size,
                         bool big_endian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte =
            static_cast<unsigned char>(bytes[offset + (big_endian ? i : size - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

// Whether path is an ELF program without an interpreter (PT_INTERP): nothing loads
// libraries into it. Not an ELF file, or one that cannot be read: no.
bool statically_linked(const std::string& path)
{
    const std::string header = head_of(path, 64);
    if (header.size() < 52 || !header.starts_with("\x7f"
                                                  "ELF")) {
        return false;
    }
    const bool wide = header[4] == 2;       // EI_CLASS: ELFCLASS64
    const bool big_endian = header[5] == 2; // EI_DATA: ELFDATA2MSB
    if (wide && header.size() < 64) {
        return false;
    }
    const std::uint64_t type = elf_number(header, 16, 2, big_endian);
    if (type != 2 && type != 3) { // ET_EXEC, ET_DYN
        return false;
    }
    const std::uint64_t table = elf_number(header, wide ? 32 : 28, wide ? 8 : 4, big_endian);
    const std::uint64_t entry_size = elf_number(header, wide ? 54 : 42, 2, big_endian);
    const std::uint64_t entries = elf_number(header, wide ? 56 : 44, 2, big_endian);
    if (entry_size < 4 || entries == 0) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(table));
    std::string entry(entry_size, '\0');
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (!in.read(entry.data(), static_cast<std::streamsize>(entry_size))) {
            return false;
        }
        constexpr std::uint64_t interpreter = 3; // PT_INTERP
        if (elf_number(entry, 0, 4, big_endian) == interpreter) {
            return false;
        }
    }
    return true;
}

// Whether exec gives path another user or group than this process's (the loader's
// secure mode): set-user-ID or set-group-ID to another one, on a file system that honours
// it, in a process that may gain privileges.
bool changes_identity(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    const bool user = (status.st_mode & S_ISUID) != 0 && status.st_uid != getuid();
    const bool group = (status.st_mode & S_ISGID) != 0 && (status.st_mode & S_IXGRP) != 0 &&
                       status.st_gid != getgid();
    struct statvfs mount {};
    if (!(user || group) ||
        (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0)) {
        return false;
    }
    return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1;
}

} // namespace

std::optional<std::string> out_of_reach(const std::string& program)
{
    const std::string file = executed_file(program);
    const std::string named = file == program ? program : "its interpreter " + file;
    if (statically_linked(file)) {
        return named + " is statically linked";
    }
    if (launcher_prefix().empty() && changes_identity(file)) {
        return named + " is set-user-ID or set-group-ID to another user";
    }
    return std::nullopt;
}

std::string launcher_dir()
{
    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(len));
    return text.substr(0, text.rfind('/'));
}

std::string find_program(const std::string& word)
{
    if (word.empty()) {
        throw No_program{word, "an empty word"};
    }
    if (word.find('/') != std::string::npos || word == "." || word == "..") {
        if (std::optional<std::string> why = not_a_program(word)) {
            throw No_program{word, *why};
        }
        return word;
    }
    std::vector<std::string> folders = {launcher_dir()};
    std::string path = setting("PATH", "");
    if (std::getenv("PATH") == nullptr) {
        path.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    for (std::size_t from = 0;;) {
        const std::size_t colon = path.find(':', from);
        const std::string folder = path.substr(from, colon - from);
        folders.push_back(folder.empty() ? "." : folder);
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder;
        candidate += "/";
        candidate += word;
        if (!not_a_program(candidate)) {
            return candidate;
        }
    }
    throw No_program{word, "not beside sim_board_run (" + launcher_dir() + "), nor on PATH"};
}

} // namespace sim_board
