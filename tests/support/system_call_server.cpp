#include "system_call_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

void SystemCallServer::Serve(const std::vector<unsigned char>& reply) {
    m_done = false;
    m_thread = std::thread(&SystemCallServer::Run, this, reply);
}

bool SystemCallServer::Join() {
    if (!m_thread.joinable()) return true;
    auto deadline = std::chrono::steady_clock::now() + kExchangeLimit + std::chrono::seconds(5);
    while (!m_done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!m_done) return false;
    m_thread.join();
    return true;
}

void SystemCallServer::Run(std::vector<unsigned char> reply) {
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

    // The client opens the reply pipe only after its write; wait for it as reader.
    int fd = -1;
    while (fd < 0 && MsLeft(deadline) > 0) {
        fd = open(kReplyPipe, O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd >= 0) {
        if (!reply.empty() && write(fd, reply.data(), reply.size()) < 0) {
            m_error = std::string("write reply: ") + strerror(errno);
        }
        close(fd);
    } else {
        m_error = "client never opened the reply pipe";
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
