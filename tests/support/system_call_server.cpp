// SPDX-License-Identifier: Apache-2.0
#include "system_call_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

const char SystemCallServer::kLockName[] = "SystemCall_LockFile";
const char SystemCallServer::kRequestPipe[] = "/tmp/SystemCall_pipe_Server";
const char SystemCallServer::kReplyPipe[] = "/tmp/SystemCall_pipe_Client";

namespace {

// Every wait of the stand-in ends by itself, so a faulty client cannot hang it.
const auto kExchangeLimit = std::chrono::seconds(10);

// A client that went away must not end the test process through the stand-in's own write:
// its thread keeps SIGPIPE blocked, where one left pending ends with the thread.
void BlockSigpipeOnThisThread() {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SystemCallServer::SystemCallServer() {}

SystemCallServer::~SystemCallServer() {
    Join();
    if (m_thread.joinable()) m_thread.detach();
    if (m_requestFd >= 0) close(m_requestFd);
    if (m_sem != SEM_FAILED) sem_close(m_sem);
    RemoveAll();
}

void SystemCallServer::RemoveAll() {
    sem_unlink(kLockName);
    unlink(kRequestPipe);
    unlink(kReplyPipe);
}

bool SystemCallServer::Create() {
    RemoveAll();
    m_sem = sem_open(kLockName, O_CREAT | O_EXCL, 0666, 1);
    if (m_sem == SEM_FAILED) {
        m_error = std::string("sem_open: ") + strerror(errno);
        return false;
    }
    if (mkfifo(kRequestPipe, 0666) != 0 || mkfifo(kReplyPipe, 0666) != 0) {
        m_error = std::string("mkfifo: ") + strerror(errno);
        return false;
    }
    // Held open for reading from the start, so the client's open for writing goes through.
    m_requestFd = open(kRequestPipe, O_RDONLY | O_NONBLOCK);
    if (m_requestFd < 0) {
        m_error = std::string("open request pipe: ") + strerror(errno);
        return false;
    }
    return true;
}

void SystemCallServer::Serve(const std::vector<unsigned char>& reply, int pause_ms) {
    m_done = false;
    m_stop = false;
    m_thread = std::thread(&SystemCallServer::Run, this, reply, pause_ms);
}

void SystemCallServer::ServeDropping() {
    // The reader held since Create would let a client write into the pipe undisturbed.
    if (m_requestFd >= 0) close(m_requestFd);
    m_requestFd = -1;
    m_done = false;
    m_stop = false;
    m_thread = std::thread(&SystemCallServer::RunDropping, this);
}

bool SystemCallServer::Join() {
    if (!m_thread.joinable()) return true;
    m_stop = true;
    auto deadline = std::chrono::steady_clock::now() + kExchangeLimit + std::chrono::seconds(5);
    while (!m_done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!m_done) return false;
    m_thread.join();
    return true;
}

void SystemCallServer::Run(std::vector<unsigned char> reply, int pause_ms) {
    BlockSigpipeOnThisThread();
    auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    std::vector<unsigned char> got;
    unsigned char buf[kRequestSize];
    while (got.size() < kRequestSize && MsLeft(deadline) > 0) {
        struct pollfd p = {m_requestFd, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) continue;
        ssize_t n = read(m_requestFd, buf, kRequestSize - got.size());
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
        } else if (n == 0) {
            break;  // the client closed before a whole request
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    m_request = got;
    if (got.size() == kRequestSize) m_lockAtRequest = LockValue();

    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // The client opens the reply pipe only after its write; wait for it as reader.
    int fd = -1;
    while (fd < 0 && MsLeft(deadline) > 0) {
        fd = open(kReplyPipe, O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        if (!reply.empty() && write(fd, reply.data(), reply.size()) < 0) {
            m_error = std::string("write reply: ") + strerror(errno);
        }
        close(fd);
    } else {
        m_error = "client never opened the reply pipe";
    }
    m_done = true;
}

void SystemCallServer::RunDropping() {
    auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    while (!m_stop && MsLeft(deadline) > 0) {
        // A client blocked in its open for writing goes on once a reader has come, even if
        // that reader is already gone again: its write then meets a pipe without reader.
        int fd = open(kRequestPipe, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
        // A client whose write came before the close waits for the reply pipe: it gets an
        // end of file there.
        fd = open(kReplyPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    m_done = true;
}

int SystemCallServer::LockValue() const {
    if (m_sem == SEM_FAILED) return -1;
    int value = -1;
    if (sem_getvalue(m_sem, &value) != 0) return -1;
    return value;
}

std::vector<unsigned char> SystemCallServer::Reply(uint32_t head, int32_t status) {
    std::vector<unsigned char> out(8);
    memcpy(out.data(), &head, 4);
    memcpy(out.data() + 4, &status, 4);
    return out;
}
