// SPDX-License-Identifier: Apache-2.0
#include "ddns_ipv6.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "ddns_wait.h"

namespace {

// The whole dump is read within this time, in at most this many reads of one buffer each; a
// link with more addresses than fit is read as far as they came.
const int kDumpWaitMs = 1000;
const int kDumpReads = 64;
// At least the kernel's dump size (NLMSG_GOODSIZE, 8 KiB at most), so that no reply is cut.
const size_t kDumpBuffer = 8192;

std::atomic<uint32_t> g_sequence{0};

// One RTM_NEWADDR message of the link `index` as a candidate; false for another link or family.
bool ReadCandidate(const struct nlmsghdr* h, unsigned int index, Ipv6Candidate& c) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg))) return false;
    const struct ifaddrmsg* ifa = static_cast<const struct ifaddrmsg*>(NLMSG_DATA(h));
    if (ifa->ifa_family != AF_INET6 || ifa->ifa_index != index) return false;
    memset(&c, 0, sizeof(c));
    c.flags = ifa->ifa_flags;
    c.scope = ifa->ifa_scope;
    // The kernel gives every IPv6 address its lifetimes; one without is taken as permanent.
    c.preferred = kIpv6Forever;
    bool local = false, address = false;
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (const struct rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        const size_t size = RTA_PAYLOAD(a);
        switch (a->rta_type) {
            case IFA_LOCAL:
                // On a point-to-point link IFA_ADDRESS is the peer's; IFA_LOCAL is this end.
                if (size == sizeof(c.addr)) {
                    memcpy(c.addr, RTA_DATA(a), sizeof(c.addr));
                    local = true;
                }
                break;
            case IFA_ADDRESS:
                if (size == sizeof(c.addr) && !local) {
                    memcpy(c.addr, RTA_DATA(a), sizeof(c.addr));
                    address = true;
                }
                break;
            case IFA_FLAGS:
                if (size >= sizeof(uint32_t)) memcpy(&c.flags, RTA_DATA(a), sizeof(uint32_t));
                break;
            case IFA_CACHEINFO:
                if (size >= sizeof(struct ifa_cacheinfo)) {
                    struct ifa_cacheinfo info;
                    memcpy(&info, RTA_DATA(a), sizeof(info));
                    c.preferred = info.ifa_prefered;
                }
                break;
            default:
                break;
        }
    }
    return local || address;
}

// Sends the dump request for the IPv6 addresses; false when the kernel did not take it.
bool RequestDump(int fd, uint32_t sequence) {
    struct {
        struct nlmsghdr header;
        struct ifaddrmsg body;
    } request;
    memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(request.body));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ifa_family = AF_INET6;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t n = sendto(fd, &request, request.header.nlmsg_len, 0,
                           reinterpret_cast<struct sockaddr*>(&kernel), sizeof(kernel));
        if (n == static_cast<ssize_t>(request.header.nlmsg_len)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads the dump answering `sequence`, keeping the best eligible address of link `index` in
// `best`. True once the dump has ended, whether or not the link had one.
bool ReadDump(int fd, uint32_t sequence, unsigned int index, Ipv6Candidate& best, bool& found) {
    const int64_t start = MonotonicMs();
    for (int round = 0; round < kDumpReads; ++round) {
        const int64_t left = kDumpWaitMs - (MonotonicMs() - start);
        if (left <= 0) return false;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        alignas(struct nlmsghdr) char buf[kDumpBuffer];
        struct sockaddr_nl from;
        struct iovec iov = {buf, sizeof(buf)};
        struct msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A cut message would lose addresses without a word: the answer is not trusted.
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) return false;
        // Only the kernel's answers count.
        if (msg.msg_namelen != sizeof(from) || from.nl_pid != 0) continue;
        int count = static_cast<int>(n);
        for (const struct nlmsghdr* h = reinterpret_cast<const struct nlmsghdr*>(buf);
             NetlinkMessageFits(h, count); h = NLMSG_NEXT(h, count)) {
            if (h->nlmsg_seq != sequence) continue;
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            if (h->nlmsg_type != RTM_NEWADDR) continue;
            Ipv6Candidate c;
            if (!ReadCandidate(h, index, c) || !Ipv6Eligible(c)) continue;
            if (!found || Ipv6Better(c, best)) best = c;
            found = true;
        }
    }
    return false;
}

}  // namespace

bool NetlinkMessageFits(const struct nlmsghdr* h, int left) {
    return left >= static_cast<int>(sizeof(struct nlmsghdr)) &&
           h->nlmsg_len >= sizeof(struct nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned int>(left);
}

bool IsGlobalIpv6(const uint8_t (&addr)[16]) {
    if (addr[0] == 0x00 && addr[1] == 0x00) return false;           // ::/16
    if ((addr[0] & 0xFE) == 0xFC) return false;                     // fc00::/7
    if (addr[0] == 0xFE && (addr[1] & 0xC0) == 0x80) return false;  // fe80::/10
    return addr[0] != 0xFF;                                         // ff00::/8
}

bool Ipv6Eligible(const Ipv6Candidate& c) {
    const uint32_t kNever = IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED;
    return c.scope == RT_SCOPE_UNIVERSE && (c.flags & kNever) == 0 && c.preferred != 0 &&
           IsGlobalIpv6(c.addr);
}

bool Ipv6Better(const Ipv6Candidate& a, const Ipv6Candidate& b) {
    // A permanent address ranks above every finite lifetime: one more than the longest.
    auto rank = [](const Ipv6Candidate& c) -> uint64_t {
        const bool permanent = (c.flags & IFA_F_PERMANENT) != 0 || c.preferred == kIpv6Forever;
        return permanent ? (static_cast<uint64_t>(1) << 32) : c.preferred;
    };
    const uint64_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra > rb;
    return memcmp(a.addr, b.addr, sizeof(a.addr)) < 0;
}

int SelectIpv6(const Ipv6Candidate* list, size_t count) {
    int best = -1;
    for (size_t i = 0; list != nullptr && i < count; ++i) {
        if (!Ipv6Eligible(list[i])) continue;
        if (best < 0 || Ipv6Better(list[i], list[best])) best = static_cast<int>(i);
    }
    return best;
}

bool Ipv6Text(const uint8_t (&addr)[16], char* out, size_t size) {
    if (out == nullptr || size < kIpv6TextSize) return false;
    return inet_ntop(AF_INET6, addr, out, static_cast<socklen_t>(size)) != nullptr;
}

bool ParseGlobalIpv6(const char* text, size_t len, char* out, size_t size) {
    if (text == nullptr || len == 0 || len >= kIpv6TextSize) return false;
    char copy[kIpv6TextSize];
    memcpy(copy, text, len);
    copy[len] = '\0';
    uint8_t addr[16];
    if (inet_pton(AF_INET6, copy, addr) != 1 || !IsGlobalIpv6(addr)) return false;
    return Ipv6Text(addr, out, size);
}

bool LinkIpv6Address(const char* link, char* out, size_t size) {
    if (link == nullptr || link[0] == '\0') return false;
    const unsigned int index = if_nametoindex(link);
    if (index == 0) return false;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    const uint32_t sequence = g_sequence.fetch_add(1) + 1;
    Ipv6Candidate best;
    memset(&best, 0, sizeof(best));
    bool found = false;
    const bool done = RequestDump(fd, sequence) && ReadDump(fd, sequence, index, best, found);
    close(fd);
    return done && found && Ipv6Text(best.addr, out, size);
}
