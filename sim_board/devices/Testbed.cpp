#include "Testbed.h"

#include "Environment.h"

#include <umockdev.h>

#include <stdexcept>

namespace sim_board {

void add_node(UMockdevTestbed* testbed, const std::string& record, const std::string& node,
              UMockdevIoctlBase* handler)
{
    GError* error = nullptr;
    const bool added = umockdev_testbed_add_from_string(testbed, record.c_str(), &error) != FALSE;
    if (!added || umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error) == FALSE) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot " + std::string(added ? "attach to " : "add ") +
                                 node + ": " + message);
    }
}

std::vector<std::string> testbed_environment(UMockdevTestbed* testbed,
                                             const std::vector<std::string>& preloads)
{
    char* root = umockdev_testbed_get_root_dir(testbed);
    std::vector<std::string> result = {std::string("UMOCKDEV_DIR=") + root,
                                       preload_assignment(preloads)};
    g_free(root);
    return result;
}

} // namespace sim_board
