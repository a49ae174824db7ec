#ifndef PFHELPER_H
#define PFHELPER_H

#include <pthread.h>
#include <stdint.h>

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
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    pthread_mutex_t m_mutex;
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

    static uint32_t m_dwPageSize;
};

#endif
