/*
 * Measures elapsed seconds on a steady clock, which setting the system time cannot shift.
 */
#include "families.h"

namespace bench {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace bench
