// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

// The pipes are opened blocking: each open waits for the server's end, and a signal handler
// without SA_RESTART must not end that wait.
static int OpenPipe(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the whole request with SIGPIPE held back on this thread only, so a server that has
// dropped its end gives EPIPE here instead of ending the calling process. The application's
// handlers and its signal mask are left as they were; a SIGPIPE it had pending stays pending.
// The result is the byte count, or that of the failing write.
static ssize_t WriteRequest(int fd, const char* data, size_t len) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pending;
    sigemptyset(&pending);
    bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

    size_t done = 0;
    ssize_t ret = 0;
    while (done < len) {
        ret = write(fd, data + done, len - done);
        if (ret > 0) {
            // Cut short by a signal while the pipe was full: the rest follows.
            done += static_cast<size_t>(ret);
        } else if (ret < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    int err = errno;
    if (ret < 0 && err == EPIPE && !wasPending) {
        // Take away the one this write raised before the old mask lets it through.
        const struct timespec now = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return done == len ? static_cast<ssize_t>(len) : ret;
}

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

    int out = OpenPipe(kRequestPipe, O_WRONLY);
    if (out < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "open %s, errno=%d\n", kRequestPipe, errno);
        return -1;
    }
    ssize_t ret = WriteRequest(out, request, sizeof(request));
    if (ret != static_cast<ssize_t>(sizeof(request))) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "write cmd:%s fail, errno=%d, ret=%d\n", cmd, errno,
               static_cast<int>(ret));
        close(out);
        return -1;
    }
    int in = OpenPipe(kReplyPipe, O_RDONLY);
    if (in < 0) {
        PF_LOG(PF_LOG_ERROR, kFile, kFunc, "open %s, errno=%d\n", kReplyPipe, errno);
        close(out);
        return -1;
    }
    unsigned char reply[kReplySize] = {0};
    int result = -1;
    do {
        ret = read(in, reply, sizeof(reply));
    } while (ret < 0 && errno == EINTR);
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
    int waited;
    do {
        waited = sem_wait(lock);
    } while (waited != 0 && errno == EINTR);
    if (waited != 0) {
        sem_close(lock);
        return -1;
    }
    int result = Exchange(cmd, flag);
    sem_post(lock);
    sem_close(lock);
    return result;
}
