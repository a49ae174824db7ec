// SPDX-License-Identifier: Apache-2.0
#ifndef VELKO_DDNS_H
#define VELKO_DDNS_H

#include <stdint.h>

#include "base_ddns.h"

// The provider with its own binary protocol: one fixed-length request datagram over UDP, a
// reply with the same header layout, and an HTTP request over TCP when no usable reply came.
class DDNS_API VelkoDdns : public BaseDdns {
public:
    VelkoDdns();
    ~VelkoDdns() override;

    int Start(int interval, const char* user, const char* password, const char* host) override;
    void Stop() override;
    // The HTTP fall-back request; the argument is not used.
    std::string GetCmd(const char* ip) override;
    std::string GetServerUrl() override;

    static void* ThreadProc(void* arg);
    void ThreadProc();

    // One UDP exchange, with the TCP fall-back when it gives no usable reply.
    int SocketByUdp();
    // The TCP fall-back exchange.
    void SocketByTcp();
    // Waits for and judges the reply: the RCODE (0..15), -1 no socket or reply not accepted,
    // -2 the wait failed, -3 the read failed, -4 no reply in time or the run flag cleared.
    int PollSocket(int fd);
    // Logs the outcome of PollSocket and, with selector 7, runs the fall-back where needed.
    int RecvReply(int fd, int selector);

    // The binary request in m_byMsg; returns its length.
    int GetCmd();
    void setID(int id);
    void setQR(int qr);
    void setOPCODE(int opcode);
    void setUSERCODE(int usercode);
    void setZ(int z);
    void setDomain(int offset, char* domain);
    void setKey(int offset, char* key);
    void setSpace(int offset, int count);
    void setString(int offset, int width, char* text);
    int getID();
    int getQR();
    int getOPCODE();
    int getUSERCODE();
    int getZ();
    int getRCODE();
    // Judge the reply now in m_byMsg; the length argument is not used.
    int ProcResponse(int len);
    int ProcEcho(int len);

    uint64_t m_hThread;
    unsigned char m_byMsg[1024];
};

#endif
