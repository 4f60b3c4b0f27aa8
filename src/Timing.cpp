/*
 * Multiplies intervals by one atomic factor and rounds to whole milliseconds; a factor not above
 * zero becomes 1.
 */
#include "Timing.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<double> g_scale{1.0};
}

namespace Timing {

void setScale(double factor)
{
    g_scale.store(factor > 0 ? factor : 1.0);
}

Ms scaled(Ms interval)
{
    return Ms(std::llround(double(interval.count()) * g_scale.load()));
}

} // namespace Timing
