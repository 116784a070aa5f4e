/*
 * Wraps one pthread mutex, created in the constructor and destroyed in the destructor, and reduces
 * each pthread result to a bool.
 */
#include "common/CMutexAL_linux.h"

CMutexAL_dll::CMutexAL_dll()
{
    pthread_mutex_init(&m_mutex, nullptr);
}

CMutexAL_dll::~CMutexAL_dll()
{
    pthread_mutex_destroy(&m_mutex);
}

bool CMutexAL_dll::lock()
{
    return pthread_mutex_lock(&m_mutex) == 0;
}

bool CMutexAL_dll::lockNoWait()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

bool CMutexAL_dll::unlock()
{
    return pthread_mutex_unlock(&m_mutex) == 0;
}
