// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <vector>

#include "PFHelper.h"
#include "pf_log.h"
#include "utillib.h"

static const char kFile[] = "PFHelper";

// Reported by every waiting helper when its time-out has run out.
static const int kWaitTimeout = 258;

static void InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Wall-clock changes must not move a deadline.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

static struct timespec DeadlineAfter(unsigned int ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    int64_t nsec = static_cast<int64_t>(ts.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    ts.tv_sec += nsec / 1000000000;
    ts.tv_nsec = static_cast<long>(nsec % 1000000000);
    return ts;
}

CMySemaphore::CMySemaphore(unsigned int initial, unsigned int max)
    : m_lock(false), m_dwMax(max), m_dwCount(initial) {
    InitMonotonicCond(&m_cond);
}

CMySemaphore::~CMySemaphore() { pthread_cond_destroy(&m_cond); }

void CMySemaphore::lock() {
    m_lock.Lock();
    while (m_dwCount == 0) pthread_cond_wait(&m_cond, &m_lock.m_mutex);
    --m_dwCount;
    m_lock.Unlock();
}

int CMySemaphore::lock(unsigned int ms) {
    struct timespec deadline = DeadlineAfter(ms);
    m_lock.Lock();
    while (m_dwCount == 0) {
        if (pthread_cond_timedwait(&m_cond, &m_lock.m_mutex, &deadline) == ETIMEDOUT) {
            m_lock.Unlock();
            return 0;
        }
    }
    --m_dwCount;
    m_lock.Unlock();
    return 1;
}

int CMySemaphore::trylock() {
    m_lock.Lock();
    if (m_dwCount == 0) {
        m_lock.Unlock();
        return 0;
    }
    --m_dwCount;
    m_lock.Unlock();
    return 1;
}

void CMySemaphore::unlock() {
    m_lock.Lock();
    ++m_dwCount;
    pthread_cond_signal(&m_cond);
    m_lock.Unlock();
}

void CMySemaphore::unlock(int count, int* prev) {
    // A negative number would wrap the unsigned count to billions of free units.
    if (count < 0) {
        PF_ASSERT(kFile, "unlock");
        return;
    }
    m_lock.Lock();
    if (prev != nullptr) *prev = static_cast<int>(m_dwCount);
    m_dwCount += static_cast<uint32_t>(count);
    // Several units may have come back: every waiter rechecks the count.
    pthread_cond_broadcast(&m_cond);
    m_lock.Unlock();
}

CMyEvent::CMyEvent(bool manualReset) : m_bManualReset(manualReset), m_nState(0) {
    InitMonotonicCond(&m_cond);
}

CMyEvent::~CMyEvent() { pthread_cond_destroy(&m_cond); }

int CMyEvent::SetEvent() {
    m_lock.Lock();
    if (m_nState == 0) m_nState = 1;
    // A manually reset event stays set, so every waiter may go; an automatic one frees one.
    if (m_bManualReset) {
        pthread_cond_broadcast(&m_cond);
    } else {
        pthread_cond_signal(&m_cond);
    }
    m_lock.Unlock();
    return 1;
}

int CMyEvent::ResetEvent() {
    m_lock.Lock();
    if (m_nState == 1) m_nState = 0;
    m_lock.Unlock();
    return 1;
}

int CMyEvent::WaitEvent(unsigned int ms) {
    struct timespec deadline = DeadlineAfter(ms);
    m_lock.Lock();
    while (m_nState == 0) {
        if (pthread_cond_timedwait(&m_cond, &m_lock.m_mutex, &deadline) == ETIMEDOUT) {
            m_lock.Unlock();
            return kWaitTimeout;
        }
    }
    if (!m_bManualReset) m_nState = 0;
    m_lock.Unlock();
    return 0;
}

int WaitForMultipleObjects(int count, const CMyEvent** events, bool waitAll, unsigned int ms) {
    static const char kFunc[] = "WaitForMultipleObjects";
    // Waiting for any of no events has no sound result.
    if (count < 1 || events == nullptr) {
        PF_ASSERT(kFile, kFunc);
        return kWaitTimeout;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            PF_ASSERT(kFile, kFunc);
            return kWaitTimeout;
        }
    }

    static const unsigned int kStepMs = 10;
    std::vector<bool> done(static_cast<size_t>(count), false);
    // The time-out is counted in steps of event waits, not read from a clock.
    unsigned int elapsed = 0;
    for (;;) {
        int marked = 0;
        bool wholePass = true;
        for (int i = 0; i < count; ++i) {
            if (done[i]) {
                ++marked;
                continue;
            }
            // Waiting consumes an automatically reset event, hence the cast.
            int ret = const_cast<CMyEvent*>(events[i])->WaitEvent(kStepMs);
            elapsed += kStepMs;
            if (ret != 0) continue;
            done[i] = true;
            if (!waitAll) return i;
            if (++marked == count) return 0;
            wholePass = false;
            break;
        }
        if (wholePass && waitAll && marked == count) return 0;
        if (ms < elapsed) return kWaitTimeout;
    }
}

CNameLock::CNameLock(const char* name) : m_hSem(nullptr) {
    if (name == nullptr) {
        PF_ASSERT(kFile, "CNameLock");
        return;
    }
    sem_t* sem = sem_open(name, 0);
    if (sem == SEM_FAILED) {
        // The first process to use the name creates it with one free unit.
        sem = sem_open(name, O_CREAT | O_RDWR, 0666, 1);
    }
    m_hSem = (sem == SEM_FAILED) ? nullptr : sem;
}

CNameLock::~CNameLock() {
    // Only the handle goes; the semaphore stays for the other processes.
    if (m_hSem != nullptr) sem_close(m_hSem);
}

void CNameLock::Lock() {
    if (m_hSem == nullptr) {
        PF_ASSERT(kFile, "Lock");
        return;
    }
    // A signal must not let the caller in without the unit.
    while (sem_wait(m_hSem) != 0 && errno == EINTR) {
    }
}

void CNameLock::Unlock() {
    if (m_hSem == nullptr) {
        PF_ASSERT(kFile, "Unlock");
        return;
    }
    sem_post(m_hSem);
}
