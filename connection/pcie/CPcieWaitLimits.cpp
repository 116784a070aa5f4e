/*
 * Sets the adapter's starting wait limits in milliseconds, in ELimit order.
 */
#include "connection/pcie/CPcieWaitLimits.h"

std::atomic<uint32_t> CPcieWaitLimits::s_auiLimitMS[LIMIT_COUNT] = {5000, 9999, 3000, 10000};
