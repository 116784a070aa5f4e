#include "tools/ostx/COstxStatusLine.h"

#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds s_progressPause{100};

}  // namespace

COstxStatusLine::COstxStatusLine() : m_bTerminal(isatty(STDERR_FILENO) == 1), m_tShown(CClock::now()) {}

bool COstxStatusLine::Due() const
{
    return !m_bTerminal || CClock::now() - m_tShown >= s_progressPause;
}

void COstxStatusLine::Show(const std::string& strLine, bool bFinal)
{
    m_tShown = CClock::now();
    m_strShown = bFinal ? std::string() : strLine;
    if (m_bTerminal)
        std::fprintf(stderr, "\r\033[K%s%s", strLine.c_str(), bFinal ? "\n" : "");
    else
        std::fprintf(stderr, "%s\n", strLine.c_str());
    std::fflush(stderr);
}

// On a terminal the status line is taken away for the output and drawn again
// below it, so that the two never run into each other.
void COstxStatusLine::Print(const std::string& strLine) const
{
    if (m_bTerminal) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    std::puts(strLine.c_str());
    std::fflush(stdout);
    if (m_bTerminal && !m_strShown.empty()) {
        std::fputs(m_strShown.c_str(), stderr);
        std::fflush(stderr);
    }
}

bool COstxStatusLine::Report(const std::string& strMessage) const
{
    std::fprintf(stderr, "%sostx: %s\n", m_bTerminal ? "\r\033[K" : "", strMessage.c_str());
    return false;
}
