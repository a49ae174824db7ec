// No copy of the password, the credential or a digest is left on the stack once the call that
// made it has returned: each call runs on a thread whose stack is memory of the test's own,
// which is searched afterwards.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddns_manager.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "gravon_common.h"
#include "pindro_ddns.h"

namespace {

const size_t kStackSize = 512 * 1024;
const char kPassword[] = "Wq8zLm3Rt6Vb";
const char kUser[] = "alice";
const char kCanary[] = "stack-canary-5f1c";

void* RunWork(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

void RunOnce(std::function<void()>& work) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &RunWork, &work) == 0) pthread_join(thread, nullptr);
}

// The stack `work` ran on, as it was left. It runs once beforehand, elsewhere: the first call
// of a library function binds it, and the binder saves the vector registers, with whatever
// bytes the last copy left in them, on the stack.
std::string StackAfter(std::function<void()> work) {
    RunOnce(work);
    void* stack =
        mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return std::string();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    pthread_t thread;
    std::string left;
    if (pthread_create(&thread, &attr, &RunWork, &work) == 0) {
        pthread_join(thread, nullptr);
        left.assign(static_cast<const char*>(stack), kStackSize);
    }
    pthread_attr_destroy(&attr);
    munmap(stack, kStackSize);
    return left;
}

// A copy of the canary that nobody wipes: it shows that locals do live on the given stack
// (a sanitizer may move them elsewhere, and then the search below proves nothing).
__attribute__((noinline)) void LeaveCanary() {
    char copy[sizeof(kCanary)];
    memcpy(copy, kCanary, sizeof(copy));
    // Read through an opaque barrier, so the copy cannot be optimised away.
    __asm__ __volatile__("" : : "r"(copy) : "memory");
}

bool Holds(const std::string& stack, const std::string& secret) {
    return !secret.empty() && stack.find(secret) != std::string::npos;
}

std::string GravonDigest(const char* password) {
    char digest[64] = {0};
    GravonPassDigest(password, digest);
    return digest;
}

TEST(SecretWipe, NoCopyIsLeftOnTheStack) {
    if (!Holds(StackAfter(&LeaveCanary), kCanary)) {
        GTEST_SKIP() << "locals do not live on the thread's stack in this build";
    }
    const std::string account = std::string(kUser) + ":" + kPassword;
    const std::string gravon = GravonDigest(kPassword);
    PindroDdns probe;
    snprintf(probe.m_szPassword, sizeof(probe.m_szPassword), "%s", kPassword);
    probe.update_pindro_pwd(probe.m_szPassword, static_cast<int>(strlen(kPassword)));
    const std::string pindro = probe.m_szPwdDigest;
    ASSERT_FALSE(pindro.empty());

    // Clients made outside the searched stack, so that their own fields do not count.
    std::unique_ptr<BaseDdns> base(new BaseDdns);
    std::unique_ptr<DynamicGravonDdns> dynamicGravon(new DynamicGravonDdns);
    std::unique_ptr<EasyGravonDdns> easyGravon(new EasyGravonDdns);
    std::unique_ptr<PindroDdns> pindroClient(new PindroDdns);
    for (BaseDdns* c :
         std::vector<BaseDdns*>{dynamicGravon.get(), easyGravon.get(), pindroClient.get()}) {
        snprintf(c->m_szPassword, sizeof(c->m_szPassword), "%s", kPassword);
    }
    snprintf(pindroClient->m_szPwdDigest, sizeof(pindroClient->m_szPwdDigest), "%s",
             pindro.c_str());
    std::unique_ptr<CONFIG_PACK_DEFINE::ddns_info_t> info(new CONFIG_PACK_DEFINE::ddns_info_t);
    memset(info.get(), 0, sizeof(*info));
    info->type = DDNS_TYPE_NOIP;
    info->interval = 60;
    memcpy(info->username, kUser, strlen(kUser));
    memcpy(info->password, kPassword, strlen(kPassword));
    // A control character makes the client refuse the start: no worker, no network.
    memcpy(info->hostname, "cam\x01.example.org", 16);

    // Kept until the search is over: what they free would overwrite the stack below.
    std::vector<std::unique_ptr<DdnsManager>> managers;
    // What the calls answer, looked at once the stack has been searched.
    std::string request;
    int started = -1;
    struct Case {
        const char* name;
        std::function<void()> work;
        std::vector<std::string> secrets;
        int wantStarted;  // what a Start answers; -1: no Start
        bool wantRequest;
    };
    // Each call's result is checked outside the searched thread: the check's own calls would
    // overwrite what the call left below them.
    const Case cases[] = {
        {"the manager's copy of the record's password",
         [&] {
             managers.emplace_back(new DdnsManager);
             started = managers.back()->Start(*info);
         },
         {kPassword},
         0,
         false},
        {"the credential before its encoding",
         [&] { started = base->Start(60, kUser, kPassword, "cam.example.org"); },
         {account},
         1,
         false},
        {"the salted password and the digest of Gravon",
         [&] {
             char digest[64];
             GravonPassDigest(kPassword, digest);
             explicit_bzero(digest, sizeof(digest));
         },
         {kPassword, gravon},
         -1,
         false},
        {"the digest for masking a Gravon client's text",
         [&] { request = dynamicGravon->MaskForLog("badauth"); },
         {gravon},
         -1,
         true},
        {"the digest and request of Dynamic Gravon",
         [&] { request = dynamicGravon->GetCmd("203.0.113.7"); },
         {gravon},
         -1,
         true},
        {"the digest and request of Easy Gravon",
         [&] { request = easyGravon->GetCmd("203.0.113.7"); },
         {gravon},
         -1,
         true},
        {"the salted password and the digest of Pindro",
         [&] {
             pindroClient->update_pindro_pwd(pindroClient->m_szPassword,
                                             static_cast<int>(strlen(kPassword)));
         },
         {kPassword, pindro},
         -1,
         false},
        {"the digest and request of Pindro",
         [&] { request = pindroClient->GetCmd("203.0.113.7"); },
         {pindro},
         -1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request.clear();
        started = -1;
        const std::string stack = StackAfter(c.work);
        ASSERT_FALSE(stack.empty());
        for (const std::string& secret : c.secrets) EXPECT_FALSE(Holds(stack, secret)) << secret;
        EXPECT_EQ(c.wantStarted, started);
        EXPECT_EQ(c.wantRequest, !request.empty());
    }
}

}  // namespace
