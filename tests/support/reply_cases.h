#ifndef TEST_REPLY_CASES_H
#define TEST_REPLY_CASES_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ddns.h"

class BaseDdns;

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
};

// The one table of replies, for every provider's tests.
const std::vector<ReplyCase>& ReplyCases();

// The report of a client's first cycle, which got `c.reply`, with the request carrying
// `address`: status, result, reply line, address, counters and times as the row says.
void ExpectFirstCycleReport(const ReplyCase& c, const ddns_report_t& report,
                            const std::string& address);

// Every provider client, by name and type code.
struct ClientKind {
    const char* name;
    int type;
    std::function<BaseDdns*()> make;
    bool discoversAddress;
};
const std::vector<ClientKind>& ClientKinds();
void PrintTo(const ClientKind& kind, std::ostream* os);

#endif
