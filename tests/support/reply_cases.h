// SPDX-License-Identifier: Apache-2.0
#ifndef TEST_REPLY_CASES_H
#define TEST_REPLY_CASES_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ddns.h"
#include "provider_table.h"

class BaseDdns;

// The account of every case that names none of its own.
constexpr char kCaseUser[] = "alice";
constexpr char kCasePassword[] = "s3cret";
constexpr char kCaseHost[] = "cam.example.org";

// One provider reply and how every client judges it: ProcRecvData's judgement, the status it
// leaves and the cycle's result.
struct ReplyCase {
    const char* name;
    // The bytes the server sends; empty: none at all.
    std::string reply;
    int judgement;  // 1 success, 0 failure
    int result;     // ddns_result_e
    // The report's reply text: the first line of the body.
    const char* line;
    // Whether the verdict rests on strong evidence: only a strong refusal stops the sending.
    bool strong = true;
    // The account the client sends, which the reply may quote back.
    const char* user = kCaseUser;
    const char* host = kCaseHost;
};

// The one table of replies, for every provider's tests.
const std::vector<ReplyCase>& ReplyCases();
// Whether a client of `type` can get the reply: the Easy Gravon client sends no user name, so
// no reply to it quotes one.
bool ReplyCaseAppliesTo(const ReplyCase& c, int type);
// Gives a client that was not started the case's account, as its Start would.
void GiveCaseAccount(BaseDdns& client, const ReplyCase& c);

// The report of a client's first cycle, which got `c.reply`, with the request carrying
// `address`: status, result, reply line, address, counters and times as the row says.
void ExpectFirstCycleReport(const ReplyCase& c, const ddns_report_t& report,
                            const std::string& address);

// Every provider client: the provider table's rows, named as a test's name may be; `make`
// creates one configured as the manager's start configures it (CreateConfigured).
struct ClientKind {
    std::string name;
    const ProviderRow* row;
    int type;
    std::function<BaseDdns*()> make;
    bool carriesAddress;
};
const std::vector<ClientKind>& ClientKinds();
void PrintTo(const ClientKind& kind, std::ostream* os);
// A row's name as a test's name: "easy-gravon" as "easy_gravon".
std::string ProviderTestName(const ProviderRow& row);
// A row in a test's messages: its name.
void PrintTo(const ProviderRow& row, std::ostream* os);

#endif
