// SPDX-License-Identifier: Apache-2.0
#include "PFHelper.h"

#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pf_log.h"

static const char kFile[] = "PFHelper";

static void InitMutex(pthread_mutex_t* m, int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

CLock::CLock() { InitMutex(&m_mutex, PTHREAD_MUTEX_RECURSIVE); }

CLock::CLock(bool recursive) {
    // With a normal mutex, a second Lock by the owning thread deadlocks instead of nesting.
    InitMutex(&m_mutex, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
}

CLock::~CLock() { pthread_mutex_destroy(&m_mutex); }

int CLock::Lock() { return pthread_mutex_lock(&m_mutex); }

int CLock::Unlock() { return pthread_mutex_unlock(&m_mutex); }

uint32_t CPFHelper::m_dwPageSize = 0;

CPFHelper::CPFHelper() {}

CPFHelper::~CPFHelper() {}

void CPFHelper::Sleep(unsigned int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the unslept remainder back into ts, so a signal resumes the wait rather
    // than restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && (ts.tv_sec > 0 || ts.tv_nsec > 0)) {
    }
}

uint32_t CPFHelper::GetTickCount() {
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint32_t ms =
            static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000L);
        // Zero is never returned; at the 32-bit wrap, about every 49.7 days, the loop spins until
        // the next millisecond.
        if (ms != 0) return ms;
    }
}

void CPFHelper::Sync() { sync(); }

int CPFHelper::SystemCall(const char* cmd) {
    if (cmd == nullptr) return 1;
    pid_t pid = vfork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
        // After vfork the child borrows the parent's memory, so it may only exec or _exit.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Raw wait status, not the exit code: a command exiting with 3 gives 768.
    return status;
}

int CPFHelper::GetMacAddressByEthName(const char* name, unsigned char* out) {
    static const char kFunc[] = "GetMacAddressByEthName";
    if (name == nullptr || strlen(name) >= IFNAMSIZ) {
        PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to ioctl socket eth_name = %s", name ? name : "");
        return 0;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to create socket");
        return 0;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, name, strlen(name));
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        PF_LOG(PF_LOG_INFO, kFile, kFunc, "fail to ioctl socket eth_name = %s", name);
        close(fd);
        return 0;
    }
    if (out != nullptr) {
        const unsigned char* hw = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
        // out needs 18 bytes: 17 characters plus the NUL.
        snprintf(reinterpret_cast<char*>(out), 18, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1],
                 hw[2], hw[3], hw[4], hw[5]);
    }
    close(fd);
    return 1;
}
