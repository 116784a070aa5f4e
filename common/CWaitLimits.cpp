#include "common/CWaitLimits.h"

std::atomic<uint64_t> CWaitLimits::s_auiLimitMS[LIMIT_COUNT] = {9999, 19999, 9999, 5999,  1999,
                                                                5000, 9999,  3000, 10000, 14999};
