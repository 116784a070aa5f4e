// CMutexAL_dll: a plain, non-recursive mutex with boolean results.
#pragma once

#include <pthread.h>

class CMutexAL_dll {
public:
    CMutexAL_dll();
    virtual ~CMutexAL_dll();
    CMutexAL_dll(const CMutexAL_dll&) = delete;
    CMutexAL_dll& operator=(const CMutexAL_dll&) = delete;

    // Blocks until held; false when locking failed.
    bool lock();
    // One attempt; false when another owner holds it (or the attempt failed).
    bool lockNoWait();
    bool unlock();

private:
    pthread_mutex_t m_mutex;
};
