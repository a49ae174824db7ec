#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "PFHelper.h"
#include "pf_log.h"
#include "utillib.h"

static const char kFile[] = "PFHelper";
static const char kFunc[] = "SystemRunCall";

// Names created and owned by the system-call server.
static const char kLockName[] = "SystemCall_LockFile";
static const char kRequestPipe[] = "/tmp/SystemCall_pipe_Server";
static const char kReplyPipe[] = "/tmp/SystemCall_pipe_Client";

// Request: one flag byte, then the command in a zero-filled field of this size.
static const size_t kCmdField = 4096;
static const size_t kRequestSize = 1 + kCmdField;
// Reply: four bytes the client ignores, then a 32-bit status.
static const size_t kReplySize = 8;

// The whole exchange while the semaphore is held; -1 on any failure.
static int Exchange(const char* cmd, bool flag) {
    size_t len = strlen(cmd);
    if (len > kCmdField) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "cmd too long\n");
        return -1;
    }
    char request[kRequestSize];
    memset(request, 0, sizeof(request));
    request[0] = flag ? 1 : 0;
    memcpy(request + 1, cmd, len);

    int out = open(kRequestPipe, O_WRONLY);
    if (out < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "open %s, errno=%d\n", kRequestPipe, errno);
        return -1;
    }
    ssize_t ret = write(out, request, sizeof(request));
    if (ret != static_cast<ssize_t>(sizeof(request))) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "write cmd:%s fail, errno=%d, ret=%d\n", cmd, errno,
               static_cast<int>(ret));
        close(out);
        return -1;
    }
    int in = open(kReplyPipe, O_RDONLY);
    if (in < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "open %s, errno=%d\n", kReplyPipe, errno);
        close(out);
        return -1;
    }
    unsigned char reply[kReplySize] = {0};
    int result = -1;
    ret = read(in, reply, sizeof(reply));
    if (ret != static_cast<ssize_t>(sizeof(reply))) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "read cmd result:%s fail, errno=%d, ret=%d\n", cmd,
               errno, static_cast<int>(ret));
    } else {
        int32_t status = 0;
        memcpy(&status, reply + 4, sizeof(status));
        result = (status == 0) ? 0 : -1;
    }
    close(in);
    close(out);
    return result;
}

int CPFHelper::SystemRunCall(const char* cmd, bool flag) {
    if (cmd == nullptr) {
        PF_ASSERT(kFile, kFunc);
        return -1;
    }
    // Opened, never created: without the server there is nobody to answer.
    sem_t* lock = sem_open(kLockName, 0);
    if (lock == SEM_FAILED) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "sem_open fail %p \n", static_cast<void*>(nullptr));
        return -1;
    }
    // Going on after an interrupted wait would post a unit never taken and break the
    // exclusion for every process.
    while (sem_wait(lock) != 0 && errno == EINTR) {
    }
    int result = Exchange(cmd, flag);
    sem_post(lock);
    sem_close(lock);
    return result;
}
