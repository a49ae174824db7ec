// SPDX-License-Identifier: Apache-2.0
// No copy of the password, the credential or a digest is left on the stack once the call that
// made it has returned, nor in a block it gave back: each call runs on a thread whose stack is
// memory of the test's own, which is searched afterwards, and every block freed on that thread
// is searched as it is given back (freed_scan.h).
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account_secrets.h"
#include "ddns_c.h"
#include "ddns_manager.h"
#include "ddns_text.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "freed_scan.h"
#include "gravon_common.h"
#include "pindro_ddns.h"
#include "reply_cases.h"
#include "velko_ddns.h"

namespace {

const size_t kStackSize = 512 * 1024;
const char kPassword[] = "Wq8zLm3Rt6Vb";
const char kUser[] = "alice";
const char kCanary[] = "stack-canary-5f1c";

// The threads the work runs on: only the blocks they free are searched.
thread_local bool t_searched = false;

bool OnSearchedThread() { return t_searched; }

// A new thread begins with its creator's vector registers, which hold whatever the test's own
// copies and searches left there (the secrets among it), and on AArch64 the prologue of every
// variadic function stores eight of them on the stack. They are cleared first, so that only
// what the call itself leaves is found. (The callee-saved ones keep only their lower halves
// across calls, and clearing them here would store those on the stack.)
void ClearVectorRegisters() {
#if defined(__aarch64__)
    __asm__ __volatile__(
        "movi v0.16b, #0\n movi v1.16b, #0\n movi v2.16b, #0\n movi v3.16b, #0\n"
        "movi v4.16b, #0\n movi v5.16b, #0\n movi v6.16b, #0\n movi v7.16b, #0\n"
        "movi v16.16b, #0\n movi v17.16b, #0\n movi v18.16b, #0\n movi v19.16b, #0\n"
        "movi v20.16b, #0\n movi v21.16b, #0\n movi v22.16b, #0\n movi v23.16b, #0\n"
        "movi v24.16b, #0\n movi v25.16b, #0\n movi v26.16b, #0\n movi v27.16b, #0\n"
        "movi v28.16b, #0\n movi v29.16b, #0\n movi v30.16b, #0\n movi v31.16b, #0\n"
        :
        :
        : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20",
          "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31");
#endif
}

void* RunWork(void* arg) {
    ClearVectorRegisters();
    t_searched = true;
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

// Whether `stack` holds a piece of 8 bytes of `secret` (or all of a shorter one), as the freed
// blocks are searched: a moved short string keeps all of its text but the first byte.
bool HoldsPiece(const std::string& stack, const std::string& secret) {
    const size_t piece = std::min<size_t>(secret.size(), 8);
    for (size_t from = 0; piece > 0 && from + piece <= secret.size(); ++from) {
        if (stack.find(secret.data() + from, 0, piece) != std::string::npos) return true;
    }
    return false;
}

// A client of `kind` holding the account as its Start leaves it, without a worker.
std::unique_ptr<BaseDdns> ClientWithAccount(const ClientKind& kind) {
    std::unique_ptr<BaseDdns> client(kind.make());
    client->BaseDdns::Start(60, kUser, kPassword, "cam.example.org");
    if (PindroDdns* pindro = dynamic_cast<PindroDdns*>(client.get())) {
        pindro->update_pindro_pwd(pindro->m_szPassword, static_cast<int>(strlen(kPassword)));
    }
    return client;
}

TEST(SecretWipe, NoCopyIsLeftOnTheStack) {
    if (!Holds(StackAfter(&LeaveCanary), kCanary)) {
        GTEST_SKIP() << "locals do not live on the thread's stack in this build";
    }
    const AccountSecrets forms = SecretsOf(kUser, kPassword);
    const std::string& account = forms.account;
    const std::string& credential = forms.credential;
    const std::string& gravon = forms.gravon;
    const std::string& pindro = forms.pindro;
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

    ddns_record_t record;
    memcpy(&record, info.get(), sizeof(record));
    // Every form of the account a client holds or sends.
    const std::vector<std::string> everySecret = forms.All();

    // Kept until the search is over: what they free would overwrite the stack below.
    std::vector<std::unique_ptr<DdnsManager>> managers;
    // What the calls answer, looked at once the stack has been searched.
    std::string request;
    int started = -1;
    struct Case {
        std::string name;
        std::function<void()> work;
        std::vector<std::string> secrets;
        int wantStarted;  // what a Start answers; -1: no Start
        bool wantRequest;
    };
    // Each call's result is checked outside the searched thread: the check's own calls would
    // overwrite what the call left below them.
    std::vector<Case> cases = {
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
             WipeBytes(digest, sizeof(digest));
         },
         {kPassword, gravon},
         -1,
         false},
        {"the digest for masking a Gravon client's text",
         [&] {
             WipeText(request);
             request = dynamicGravon->MaskForLog("badauth");
         },
         {gravon},
         -1,
         true},
        {"the digest and request of Dynamic Gravon",
         [&] {
             WipeText(request);
             request = dynamicGravon->GetCmd("203.0.113.7");
         },
         {gravon},
         -1,
         true},
        {"the digest and request of Easy Gravon",
         [&] {
             WipeText(request);
             request = easyGravon->GetCmd("203.0.113.7");
         },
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
         [&] {
             WipeText(request);
             request = pindroClient->GetCmd("203.0.113.7");
         },
         {pindro},
         -1,
         true},
        {"the echo request with a credential",
         [&] {
             WipeText(request);
             request = base->ConverHypertText(const_cast<char*>("checkip.example.org"),
                                              const_cast<char*>("/"), base->m_szAuth);
         },
         {credential},
         -1,
         true},
        {"the C interface's copy of the record",
         [&] { started = ddns_start(&record); },
         {kPassword},
         0,
         false},
    };
    // Every provider's request, the masking of it for a log line, and the client given back
    // with the account in it.
    // Reserved: the cases keep references into both.
    std::vector<std::unique_ptr<BaseDdns>> clients;
    std::vector<std::string> requests;
    clients.reserve(ClientKinds().size());
    requests.reserve(ClientKinds().size());
    for (const ClientKind& kind : ClientKinds()) {
        clients.push_back(ClientWithAccount(kind));
        BaseDdns* client = clients.back().get();
        requests.push_back(client->GetCmd("203.0.113.7"));
        const std::string& sent = requests.back();
        cases.push_back({std::string("the request of ") + kind.name,
                         [&request, client] {
                             WipeText(request);
                             request = client->GetCmd("203.0.113.7");
                         },
                         everySecret, -1, true});
        cases.push_back({std::string("the masking of the request of ") + kind.name,
                         [&request, client, &sent] {
                             WipeText(request);
                             request = client->MaskForLog(sent);
                         },
                         everySecret, -1, true});
        std::unique_ptr<BaseDdns>& held = clients.back();
        // Velko's datagram, with the key in it, stays in the client between cycles.
        if (VelkoDdns* velko = dynamic_cast<VelkoDdns*>(client)) velko->GetCmd();
        cases.push_back({std::string("the client of ") + kind.name + " given back",
                         [&held] { held.reset(); }, everySecret, -1, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WipeText(request);
        started = -1;
        ArmFreedScan(c.secrets, &OnSearchedThread);
        const std::string stack = StackAfter(c.work);
        const std::vector<std::string> freed = DisarmFreedScan();
        ASSERT_FALSE(stack.empty());
        for (size_t i = 0; i < c.secrets.size(); ++i) {
            EXPECT_FALSE(HoldsPiece(stack, c.secrets[i])) << c.secrets[i] << " left on the stack";
            EXPECT_EQ("", freed[i]) << c.secrets[i] << " in a block given back";
        }
        EXPECT_EQ(c.wantStarted, started);
        EXPECT_EQ(c.wantRequest, !request.empty());
    }
    for (std::string& r : requests) WipeText(r);
    WipeText(request);
}

// A text cut short keeps the cut-off part in its block, beyond its size.
TEST(SecretWipe, WipeTextReachesBeyondTheSizeOfTheText) {
    const std::vector<std::string> secrets = {kPassword};
    std::string text = std::string(kPassword) + "-" + kPassword;
    text.resize(4);
    ArmFreedScan(secrets);
    WipeText(text);
    std::string().swap(text);
    const std::vector<std::string> freed = DisarmFreedScan();
    EXPECT_EQ("", freed.at(0));
    EXPECT_TRUE(text.empty());
}

}  // namespace
