#include "Eventually.h"

#include <thread>

namespace test_support {

testing::AssertionResult eventually(const std::function<bool()>& predicate, const std::string& what,
                                    std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return testing::AssertionFailure()
                   << "waited " << timeout.count() << " ms for " << what << ", in vain";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return testing::AssertionSuccess();
}

} // namespace test_support
