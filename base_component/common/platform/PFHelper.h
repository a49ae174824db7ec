// SPDX-License-Identifier: Apache-2.0
#ifndef PFHELPER_H
#define PFHELPER_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <string>

#include "PFTime.h"  // the calendar-time class belongs to the same helpers
#include "ddns_export.h"

// Mutex; recursive unless built with false.
class DDNS_API CLock {
public:
    CLock();
    explicit CLock(bool recursive);
    ~CLock();
    int Lock();
    int Unlock();

private:
    // The waiting classes wait on their condition variable with this mutex.
    friend class CMySemaphore;
    friend class CMyEvent;

    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    pthread_mutex_t m_mutex;
};

// 16-byte GUID; numbers in the machine's byte order.
struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// A time as whole seconds and microseconds.
struct _FRAME_TIME_S {
    uint32_t dwSec;
    uint32_t dwUsec;
};

// Counting semaphore within one process; the count has no upper limit.
class DDNS_API CMySemaphore {
public:
    CMySemaphore(unsigned int initial, unsigned int max);
    ~CMySemaphore();
    void lock();
    // 1 taken, 0 timed out.
    int lock(unsigned int ms);
    // 1 taken, 0 none free.
    int trylock();
    void unlock();
    void unlock(int count, int* prev);

private:
    CMySemaphore(const CMySemaphore&) = delete;
    CMySemaphore& operator=(const CMySemaphore&) = delete;
    pthread_cond_t m_cond;
    CLock m_lock;
    [[maybe_unused]] uint32_t m_dwMax;  // kept, never enforced
    uint32_t m_dwCount;
};

// Event; with manualReset a successful wait leaves it set, otherwise the wait clears it.
class DDNS_API CMyEvent {
public:
    explicit CMyEvent(bool manualReset);
    ~CMyEvent();
    int SetEvent();
    int ResetEvent();
    // 0 set, 258 timed out.
    int WaitEvent(unsigned int ms);

private:
    CMyEvent(const CMyEvent&) = delete;
    CMyEvent& operator=(const CMyEvent&) = delete;
    bool m_bManualReset;
    CLock m_lock;
    pthread_cond_t m_cond;
    int32_t m_nState;
};

// Index of a set event (any), 0 (all), or 258 once the time-out is used up.
DDNS_API int WaitForMultipleObjects(int count, const CMyEvent** events, bool waitAll,
                                    unsigned int ms);

// Lock shared between processes through a named semaphore; not recursive.
class DDNS_API CNameLock {
public:
    explicit CNameLock(const char* name);
    ~CNameLock();
    void Lock();
    void Unlock();

private:
    CNameLock(const CNameLock&) = delete;
    CNameLock& operator=(const CNameLock&) = delete;
    sem_t* m_hSem;  // null when the name could be neither opened nor created
};

class DDNS_API CPFHelper {
public:
    CPFHelper();
    ~CPFHelper();

    static void Sleep(unsigned int ms);
    static uint32_t GetTickCount();
    static void Sync();
    static int SystemCall(const char* cmd);
    static int GetMacAddressByEthName(const char* name, unsigned char* out);

    static int GetCPUCount();
    static int GetPageSize();
    // Thread handles hold the POSIX thread identifier; 0 is no thread.
    static unsigned long long CreateThread(void* (*entry)(void*), void* arg,
                                           unsigned long long* handle);
    static int DestroyThread(unsigned long long& handle);
    static int DetachThread(unsigned long long& handle);
    static int AttachThreadToCPU(unsigned long long thread, int cpu);
    static int SetCurrentThreadName(const char* name, const char* text, int number);
    static unsigned long long GetThreadID();
    static void SetLastError(unsigned int err);
    static int GetLastError();
    static int CreateGUID(_GUID& guid);
    static std::string GuidToString(const _GUID& guid);
    // out holds at least 65 bytes: 64 binary digits and a NUL.
    static int UllToString(unsigned long long value, char* out);
    static int StringToUll(const char* text, unsigned long long& value);
    static int CompareTime(const _FRAME_TIME_S& a, const _FRAME_TIME_S& b);
    static void* VirtualAlloc(void* hint, unsigned int size, unsigned int type,
                              unsigned int protect);
    static int VirtualFree(void* block, unsigned int size, unsigned int type);
    static unsigned int GetAppCurrentMemoryRSS(unsigned int& pid);
    static void PrintNetStateInfo(const char* address);
    static int GetProcessID(const char* name, int* pid);

    // Hands the command to the system-call server; 0 when it reports success, else -1.
    static int SystemRunCall(const char* cmd, bool flag);

    static uint32_t m_dwPageSize;
};

#endif
