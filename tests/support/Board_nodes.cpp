#include "Board_nodes.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace test_support {
namespace {

// The names of the sockets of the abstract namespace by their inodes ("socket:[INODE]"):
// /proc/net/unix's lines "Num RefCount Protocol Flags Type St Inode Path", an abstract
// name's path written with '@' for its leading zero byte.
std::map<std::string, std::string> abstract_sockets()
{
    std::map<std::string, std::string> names;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string field;
        std::string inode;
        std::string path;
        for (int i = 0; i < 6; ++i) {
            words >> field;
        }
        words >> inode >> path;
        if (path.starts_with("@")) {
            names["socket:[" + inode + "]"] = path.substr(1);
        }
    }
    return names;
}

} // namespace

std::multiset<std::string> board_nodes_held(pid_t pid)
{
    const std::map<std::string, std::string> sockets = abstract_sockets();
    const std::string prefix = "sim_board:";
    std::multiset<std::string> nodes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error) {
            continue;
        }
        const auto socket = sockets.find(target.string());
        if (socket != sockets.end() && socket->second.starts_with(prefix)) {
            // "sim_board:MODE:/dev/NAME:ID"
            const std::string rest = socket->second.substr(prefix.size() + 2);
            nodes.insert(std::filesystem::path(rest.substr(0, rest.find(':'))).filename());
        } else if (target.parent_path().filename() == "dev") {
            nodes.insert(target.filename().string());
        }
    }
    return nodes;
}

} // namespace test_support
