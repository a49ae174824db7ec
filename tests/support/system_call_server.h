// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_SYSTEM_CALL_SERVER_H
#define TEST_SYSTEM_CALL_SERVER_H

#include <semaphore.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Stand-in for the device's system-call server: owns "SystemCall_LockFile" (one unit) and
// the two named pipes, takes one request and answers with a scripted reply. Runs on a
// thread of the test process; everything it created is removed on destruction.
class SystemCallServer {
public:
    static const char kLockName[];
    static const char kRequestPipe[];
    static const char kReplyPipe[];
    static constexpr size_t kRequestSize = 4097;

    SystemCallServer();
    ~SystemCallServer();

    // Creates the semaphore and the pipes; false (with a message in Error()) if it could not.
    bool Create();
    // Serves one exchange in the background, answering with exactly these bytes. With a
    // pause, the server waits that long before it opens the reply pipe and again before it
    // writes the reply, so the client is blocked in each of those waits for a while.
    void Serve(const std::vector<unsigned char>& reply, int pause_ms = 0);
    // Serves as a server that drops every client until Join: each open of the request pipe
    // is closed again at once, nothing is read, and a client that got its request in anyway
    // finds the reply pipe closed without a reply.
    void ServeDropping();
    // Waits for the exchange to end (bounded), or ends dropping; false if it did not end.
    bool Join();

    // Bytes of the request as read, empty before Join.
    const std::vector<unsigned char>& Request() const { return m_request; }
    const std::string& Error() const { return m_error; }
    // The semaphore's current value, -1 if it cannot be read.
    int LockValue() const;
    // The semaphore's value read the moment the whole request had arrived, -1 before.
    int LockValueAtRequest() const { return m_lockAtRequest; }

    // An 8-byte reply: four leading bytes, then the status in the machine's byte order.
    static std::vector<unsigned char> Reply(uint32_t head, int32_t status);
    // Removes the fixed names whether or not a server created them.
    static void RemoveAll();

private:
    void Run(std::vector<unsigned char> reply, int pause_ms);
    void RunDropping();

    sem_t* m_sem = SEM_FAILED;
    int m_requestFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_stop{false};
    int m_lockAtRequest = -1;
    std::vector<unsigned char> m_request;
    std::string m_error;
};

#endif
