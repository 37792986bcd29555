// What every device of the simulated board shares: its node put into the umockdev testbed
// from a record as the kernel would make it, with the handler that answers its requests
// attached, and the environment a program needs to find the testbed. Each device
// (Spi_board, Gpio_chips) keeps only its own decoding and answers.
#pragma once

#include <string>
#include <vector>

// umockdev's own struct tags, declared here so that users of the board need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

// Adds the node of `record` (umockdev's P:, N:, E: and A: lines; a node with contents, so
// that umockdev makes its file) to the testbed, and attaches handler to its path `node`.
// Throws std::runtime_error with umockdev's reason when either fails.
void add_node(UMockdevTestbed* testbed, const std::string& record, const std::string& node,
              UMockdevIoctlBase* handler);

// UMOCKDEV_DIR for the testbed, and the preload libraries in their order (umockdev's last),
// as a program takes them (preload_assignment).
std::vector<std::string> testbed_environment(UMockdevTestbed* testbed,
                                             const std::vector<std::string>& preloads);

} // namespace sim_board
