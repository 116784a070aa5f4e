#include "tools/ostx/COstxInterrupts.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace {

constexpr long s_lWatchSliceNs = 100'000'000;

}  // namespace

sigset_t COstxInterrupts::Signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

COstxInterrupts::COstxInterrupts(std::function<void()> onInterrupt) : m_onInterrupt(std::move(onInterrupt))
{
    const sigset_t signals = Signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    m_watcher = std::thread(&COstxInterrupts::Watch, this);
}

COstxInterrupts::~COstxInterrupts()
{
    m_bFinished = true;
    m_watcher.join();
}

void COstxInterrupts::Watch()
{
    const sigset_t signals = Signals();
    const struct timespec slice = {0, s_lWatchSliceNs};
    while (!m_bFinished) {
        if (sigtimedwait(&signals, nullptr, &slice) > 0 && !m_bInterrupted.exchange(true) && m_onInterrupt)
            m_onInterrupt();
    }
}
