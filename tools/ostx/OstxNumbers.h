// Numbers of the ostx command line: plain decimal, no sign, nothing after.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

inline bool ParseUnsigned(const std::string& strText, uint32_t& uiValue)
{
    if (strText.empty() || strText[0] == '-' || strText[0] == '+')
        return false;
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long ulValue = std::strtoul(strText.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || ulValue > UINT32_MAX)
        return false;
    uiValue = static_cast<uint32_t>(ulValue);
    return true;
}

// A decimal number with an optional sign and fraction; no infinity, no NaN.
inline bool ParseDecimal(const std::string& strText, double& dblValue)
{
    if (strText.empty() || strText.find_first_not_of("+-.0123456789") != std::string::npos)
        return false;
    char* pEnd = nullptr;
    errno = 0;
    dblValue = std::strtod(strText.c_str(), &pEnd);
    return errno == 0 && *pEnd == '\0';
}

// Milliseconds, fractions allowed, into nanoseconds.
inline bool ParseMilliseconds(const std::string& strText, uint64_t& uiNs)
{
    if (strText.empty() || strText[0] == '-' || strText[0] == '+')
        return false;
    char* pEnd = nullptr;
    errno = 0;
    const double dblMs = std::strtod(strText.c_str(), &pEnd);
    // Up to a day: anything longer is no exposure a camera counts.
    if (errno != 0 || *pEnd != '\0' || !(dblMs >= 0) || dblMs > 86'400'000.0)
        return false;
    uiNs = static_cast<uint64_t>(dblMs * 1e6 + 0.5);
    return true;
}
