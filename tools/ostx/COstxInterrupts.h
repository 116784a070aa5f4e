// COstxInterrupts: Ctrl-C (or SIGTERM) for a long-running command. From
// construction on the signals are blocked in every thread and taken by a
// watcher thread of its own, which runs the handler once, so that the
// handler may call into the library; the mask stays set after destruction,
// so that a late Ctrl-C cannot kill the tool while it closes the camera.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

class COstxInterrupts {
public:
    explicit COstxInterrupts(std::function<void()> onInterrupt);
    ~COstxInterrupts();
    COstxInterrupts(const COstxInterrupts&) = delete;
    COstxInterrupts& operator=(const COstxInterrupts&) = delete;

    bool Interrupted() const { return m_bInterrupted; }
    // The signals that end a long-running command: SIGINT and SIGTERM.
    static sigset_t Signals();

private:
    void Watch();

    std::function<void()> m_onInterrupt;
    std::atomic<bool> m_bInterrupted{false};
    std::atomic<bool> m_bFinished{false};
    std::thread m_watcher;
};
