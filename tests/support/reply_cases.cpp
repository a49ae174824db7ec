// SPDX-License-Identifier: Apache-2.0
#include "reply_cases.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "ddns.h"
#include "fake_server.h"
#include "test_custom.h"

namespace {

// Leaves the header lines to HttpReply. A row that needs a header of its own uses OkWith or spells
// out the whole reply.
std::string Ok(const std::string& body) { return HttpReply("200 OK", body); }

// A 200 reply with the given extra header lines (each ending in CR LF) before the body.
std::string OkWith(const std::string& headers, const std::string& body) {
    // The headers go in unchanged right before Content-Length, so one without its CR LF would run
    // into that line. The length is that of the body as sent: for a chunked row it counts the
    // chunk framing too. The chunks "2 go 2 od 0" with their line ends make 19 bytes, so the reply
    // says Content-Length: 19 although the decoded text "good" has 4. HTTP lets Transfer-Encoding
    // win over Content-Length, so a reader must not take the 19 bytes as the text.
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The declared type is what these rows depend on. A page sent through here with "abuse" just in a
// class attribute and "good" as its text is expected to succeed, because words in HTML markup are
// not evidence.
std::string Html(const std::string& body) { return OkWith("Content-Type: text/html\r\n", body); }

const char kChunked[] = "Transfer-Encoding: chunked\r\n";
// Marks replies whose negation sits in an element: <success>false</success> must be refused even
// though the word "success" begins right after a bracket.
const char kXml[] = "Content-Type: text/xml\r\n";

}  // namespace

// The table is built on the first call and lives until the process exits, so references to its
// rows stay valid between calls. Building it inside the function also means that a caller running
// during static initialisation finds it filled.
const std::vector<ReplyCase>& ReplyCases() {
    static const std::vector<ReplyCase> cases = {
        // Success: a token where a word begins, in a 2xx reply or one without a status line.
        {"good and an address", Ok("good 203.0.113.7"), 1, DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"nochg and an address at the end", Ok("nochg 203.0.113.7"), 1, DDNS_RESULT_UPDATED,
         "nochg 203.0.113.7"},
        {"success", Ok("success"), 1, DDNS_RESULT_UPDATED, "success"},
        {"token beginning a longer word", Ok("successful update"), 1, DDNS_RESULT_UPDATED,
         "successful update"},
        {"status=0", Ok("status=0"), 1, DDNS_RESULT_UPDATED, "status=0"},
        {"status=1 in markup", Ok("<r>status=1</r>"), 1, DDNS_RESULT_UPDATED, "<r>status=1</r>"},
        {"easystatus=0", Ok("easystatus=0"), 1, DDNS_RESULT_UPDATED, "easystatus=0"},
        {"easystatus=1 on the second line", Ok("result\neasystatus=1"), 1, DDNS_RESULT_UPDATED,
         "result"},
        {"token only in a header line",
         "HTTP/1.1 200 OK\r\nX-Result: success\r\nContent-Length: 2\r\n\r\nok", 1,
         DDNS_RESULT_UPDATED, "ok"},
        {"other 2xx status", HttpReply("201 Created", "good 203.0.113.7"), 1, DDNS_RESULT_UPDATED,
         "good 203.0.113.7"},
        {"no status line", "X-Server: tiny\r\n\r\ngood 203.0.113.7", 1, DDNS_RESULT_UPDATED,
         "good 203.0.113.7"},
        // No success: case, word boundaries, trailing digits.
        {"capital Good", Ok("Good 203.0.113.7"), 0, DDNS_RESULT_REFUSED, "Good 203.0.113.7"},
        {"NOCHG in capitals", Ok("NOCHG 203.0.113.7"), 0, DDNS_RESULT_REFUSED, "NOCHG 203.0.113.7"},
        {"token inside a word", Ok("Update unsuccessful"), 0, DDNS_RESULT_REFUSED,
         "Update unsuccessful"},
        {"status=13", Ok("status=13"), 0, DDNS_RESULT_REFUSED, "status=13"},
        {"easystatus=10", Ok("easystatus=10"), 0, DDNS_RESULT_REFUSED, "easystatus=10"},
        {"other status", Ok("status=2"), 0, DDNS_RESULT_REFUSED, "status=2"},
        {"spaced status", Ok("status = 0"), 0, DDNS_RESULT_REFUSED, "status = 0"},
        {"empty body", Ok(""), 0, DDNS_RESULT_REFUSED, ""},
        {"no reply bytes", "", 0, DDNS_RESULT_NO_REPLY, ""},
        // A status line that is not 2xx fails whatever the text says.
        {"503 page holding success", HttpReply("503 Service Unavailable", "success soon"), 0,
         DDNS_RESULT_SERVER, "success soon"},
        {"500 page holding good", HttpReply("500 Internal Server Error", "good"), 0,
         DDNS_RESULT_SERVER, "good"},
        {"401 with badauth", HttpReply("401 Unauthorized", "badauth"), 0, DDNS_RESULT_AUTH,
         "badauth"},
        {"403 holding good", HttpReply("403 Forbidden", "good"), 0, DDNS_RESULT_AUTH, "good"},
        {"404 holding good", HttpReply("404 Not Found", "good"), 0, DDNS_RESULT_REFUSED, "good"},
        {"status line without a code", "HTTP/1.1 OK\r\nContent-Length: 4\r\n\r\ngood", 0,
         DDNS_RESULT_REFUSED, "good"},
        // The DynDNS-protocol return codes.
        {"badauth", Ok("badauth"), 0, DDNS_RESULT_AUTH, "badauth"},
        {"nohost", Ok("nohost"), 0, DDNS_RESULT_HOST, "nohost"},
        {"notfqdn", Ok("notfqdn"), 0, DDNS_RESULT_HOST, "notfqdn"},
        {"numhost", Ok("numhost"), 0, DDNS_RESULT_HOST, "numhost"},
        {"!yours", Ok("!yours"), 0, DDNS_RESULT_HOST, "!yours"},
        {"abuse", Ok("abuse"), 0, DDNS_RESULT_ABUSE, "abuse"},
        {"911", Ok("911"), 0, DDNS_RESULT_SERVER, "911"},
        {"dnserr", Ok("dnserr"), 0, DDNS_RESULT_SERVER, "dnserr"},
        {"return code inside a word", Ok("nohosts here"), 0, DDNS_RESULT_REFUSED, "nohosts here"},
        // Where the reply begins and what it is made of.
        {"bare LF line ends", "HTTP/1.0 200 OK\nContent-Length: 16\n\ngood 203.0.113.7", 1,
         DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"bare LF before a CR LF empty line", "HTTP/1.0 200 OK\nServer: x\n\r\nnochg 203.0.113.7",
         1, DDNS_RESULT_UPDATED, "nochg 203.0.113.7"},
        {"100 Continue before the reply", "HTTP/1.1 100 Continue\r\n\r\n" + Ok("good 203.0.113.7"),
         1, DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"two interim responses before the reply",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
             Ok("good 203.0.113.7"),
         1, DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"100 Continue before a 503 holding success",
         "HTTP/1.1 100 Continue\r\n\r\n" + HttpReply("503 Service Unavailable", "success soon"), 0,
         DDNS_RESULT_SERVER, "success soon"},
        {"interim response alone", "HTTP/1.1 100 Continue\r\n\r\ngood", 0, DDNS_RESULT_REFUSED,
         "good"},
        {"500 after a blank", " " + HttpReply("500 Internal Server Error", "good"), 0,
         DDNS_RESULT_SERVER, "good"},
        {"500 after a CR LF", "\r\n" + HttpReply("500 Internal Server Error", "good"), 0,
         DDNS_RESULT_SERVER, "good"},
        {"500 in lower case", "http/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\ngood",
         0, DDNS_RESULT_SERVER, "good"},
        {"chunked", OkWith(kChunked, "7\r\ngood 20\r\n9;ext=1\r\n3.0.113.7\r\n0\r\n\r\n"), 1,
         DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"token split across chunks", OkWith(kChunked, "2\r\ngo\r\n2\r\nod\r\n0\r\n\r\n"), 1,
         DDNS_RESULT_UPDATED, "good"},
        {"return code split across chunks beside a header token",
         OkWith("X-Result: success\r\n" + std::string(kChunked),
                "3\r\nbad\r\n4\r\nauth\r\n0\r\n\r\n"),
         0, DDNS_RESULT_AUTH, "badauth"},
        {"chunk sizes in hex capitals", OkWith(kChunked, "A\r\nbadauth 12\r\n0\r\n\r\n"), 0,
         DDNS_RESULT_AUTH, "badauth 12"},
        // Only a 2xx status can confirm, read from exactly three digits.
        {"302 holding good", HttpReply("302 Found", "good 203.0.113.7"), 0, DDNS_RESULT_REFUSED,
         "good 203.0.113.7"},
        {"300 holding good", HttpReply("300 Multiple Choices", "good"), 0, DDNS_RESULT_REFUSED,
         "good"},
        {"four-digit status", HttpReply("2000 OK", "good"), 0, DDNS_RESULT_REFUSED, "good"},
        {"four-digit 5xx-looking status", HttpReply("2003 OK", "good"), 0, DDNS_RESULT_REFUSED,
         "good"},
        // A failure return code decides, whatever token stands elsewhere.
        // ... read amid prose: a refusal that does not stop the sending.
        {"not good: badauth", Ok("not good: badauth"), 0, DDNS_RESULT_AUTH, "not good: badauth",
         false},
        {"nohost before a token in the name", Ok("nohost good-cam.example.org"), 0,
         DDNS_RESULT_HOST, "nohost good-cam.example.org"},
        {"badauth with a token in a cookie", OkWith("Set-Cookie: goodid=1\r\n", "badauth"), 0,
         DDNS_RESULT_AUTH, "badauth"},
        {"badauth and a comment holding good", Ok("badauth <!-- good -->"), 0, DDNS_RESULT_AUTH,
         "badauth <!-- good -->"},
        {"token first, return code after", Ok("good 203.0.113.7\nabuse"), 0, DDNS_RESULT_ABUSE,
         "good 203.0.113.7"},
        // Tokens in markup do not count in an HTML page.
        {"HTML page with success in its script",
         Html("<html><head><script>if(a>0)$.ajax({success:function(r){}});</script></head>"
              "<body>Sign in</body></html>"),
         0, DDNS_RESULT_REFUSED,
         "<html><head><script>if(a>0)$.ajax({success:function(r){}});</script></head><body>"
         "Sign in</body></html>"},
        {"HTML page with status=1 in a link",
         Html("<html><body><a href=\"/login?status=1\">Log in</a></body></html>"), 0,
         DDNS_RESULT_REFUSED, "<html><body><a href=\"/login?status=1\">Log in</a></body></html>"},
        {"HTML page with good in a comment and a style",
         Html("<style>p>b{} .good{}</style><!-- a > good -->\n<p>Portal</p>"), 0,
         DDNS_RESULT_REFUSED, "<style>p>b{} .good{}</style><!-- a > good -->"},
        {"HTML page with the token as its text", Html("<html><body><p>good 203.0.113.7</p>"), 1,
         DDNS_RESULT_UPDATED, "<html><body><p>good 203.0.113.7</p>"},
        {"HTML page with a return code only in markup", Html("<p class=\"abuse\">good</p>"), 1,
         DDNS_RESULT_UPDATED, "<p class=\"abuse\">good</p>"},
        // Negated tokens do not count.
        {"no good", Ok("no good"), 0, DDNS_RESULT_REFUSED, "no good"},
        {"Not successful", Ok("Update Not successful"), 0, DDNS_RESULT_REFUSED,
         "Update Not successful"},
        {"non-success", Ok("non-success"), 0, DDNS_RESULT_REFUSED, "non-success"},
        {"JSON success false", Ok("{\"success\":false,\"error\":\"invalid password\"}"), 0,
         DDNS_RESULT_REFUSED, "{\"success\":false,\"error\":\"invalid password\"}"},
        {"JSON success 0", Ok("{\"success\": 0}"), 0, DDNS_RESULT_REFUSED, "{\"success\": 0}"},
        {"form success=false", Ok("success=false&code=7"), 0, DDNS_RESULT_REFUSED,
         "success=false&code=7"},
        {"JSON status error, not successful",
         Ok("{\"status\":\"error\",\"message\":\"update not successful\"}"), 0, DDNS_RESULT_REFUSED,
         "{\"status\":\"error\",\"message\":\"update not successful\"}"},
        {"JSON success true", Ok("{\"success\":true}"), 1, DDNS_RESULT_UPDATED,
         "{\"success\":true}"},
        {"negated token, then a plain one", Ok("not good\ngood 203.0.113.7"), 1,
         DDNS_RESULT_UPDATED, "not good"},
        {"status=0 read as it stands", Ok("no: status=0"), 1, DDNS_RESULT_UPDATED, "no: status=0"},
        // An error reply is a failure.
        {"ERROR with good in its text", Ok("ERROR: status=13 (good hosts only)"), 0,
         DDNS_RESULT_REFUSED, "ERROR: status=13 (good hosts only)"},
        {"fail first", Ok("fail good"), 0, DDNS_RESULT_REFUSED, "fail good"},
        {"Failed first", Ok(" Failed, success later"), 0, DDNS_RESULT_REFUSED,
         " Failed, success later"},
        {"errors is no error word", Ok("errors: none, good"), 1, DDNS_RESULT_UPDATED,
         "errors: none, good", false},
        // The report line holds no control character.
        {"DEL in the body",
         Ok("good\x7f"
            "203.0.113.7"),
         1, DDNS_RESULT_UPDATED, "good?203.0.113.7"},
        {"no status line, return code in the headers", "X-Note: badauth\r\n\r\ngood", 0,
         DDNS_RESULT_AUTH, "good"},
        // What the library sent counts for nothing when the reply quotes it back.
        {"Tirvo quoting the host name", Ok("Host goodcam.example.org not found"), 0,
         DDNS_RESULT_REFUSED, "Host goodcam.example.org not found", true, kCaseUser,
         "goodcam.example.org"},
        {"DynDNS quoting the user name", Ok("Authentication failed for user goodman"), 0,
         DDNS_RESULT_REFUSED, "Authentication failed for user goodman", true, "goodman"},
        {"No-IP quoting the host name", Ok("Unknown host success-cam.example.org"), 0,
         DDNS_RESULT_REFUSED, "Unknown host success-cam.example.org", true, kCaseUser,
         "success-cam.example.org"},
        // Structured negations in XML.
        {"Pindro XML success false",
         OkWith(kXml, "<response><success>false</success><error>bad key</error></response>"), 0,
         DDNS_RESULT_REFUSED,
         "<response><success>false</success><error>bad key</error></response>"},
        {"Pindro XML success 0", OkWith(kXml, "<response><success>0</success></response>"), 0,
         DDNS_RESULT_REFUSED, "<response><success>0</success></response>"},
        {"XML status error beside a token in prose",
         OkWith(kXml,
                "<response><status>error</status><message>successive updates are "
                "limited</message></response>"),
         0, DDNS_RESULT_REFUSED,
         "<response><status>error</status><message>successive updates are limited</message>"
         "</response>"},
        // Strong evidence decides over weak; a code inside a name is none.
        {"Lumavo success page with an abuse footer",
         Html("<html><body><h1>success</h1>\n<p>cam.example.org is 203.0.113.7.</p>\n<footer>"
              "Report abuse: <a href=\"mailto:abuse@lumavo.com\">abuse@lumavo.com</a></footer>"
              "</body></html>"),
         1, DDNS_RESULT_UPDATED, "<html><body><h1>success</h1>"},
        {"success page asking to dial 911",
         Html("<html><head><title>Lumavo</title></head><body><h1>success</h1><p>Camera stolen? "
              "Dial 911.</p></body></html>"),
         1, DDNS_RESULT_UPDATED,
         "<html><head><title>Lumavo</title></head><body><h1>success</h1><p>Camera stolen? Dial "
         "911.</p></body></html>"},
        {"return codes inside an address, a link and a path",
         Ok("good 203.0.113.7\nabuse@lumavo.com\nhttps://lumavo.com/help/abuse\n"
            "abuse.example.net\n10.0.911.1"),
         1, DDNS_RESULT_UPDATED, "good 203.0.113.7"},
        {"JSON success beside an abuse note",
         Ok("{\"success\":true,\"note\":\"report abuse at the desk\"}"), 1, DDNS_RESULT_UPDATED,
         "{\"success\":true,\"note\":\"report abuse at the desk\"}"},
        {"return code as a value after a success line", Ok("good 203.0.113.7\nstatus=abuse"), 0,
         DDNS_RESULT_ABUSE, "good 203.0.113.7"},
        {"abuse amid prose alone", Ok("Please report abuse to the desk"), 0, DDNS_RESULT_ABUSE,
         "Please report abuse to the desk", false},
    };
    return cases;
}

// A row with a user name of its own is left out for DDNS_TYPE_EASY_GRAVON; other types take every
// row. The row with user "goodman" therefore gives false for that type and true for the rest,
// while a row that changes just the host still applies. The names are compared by content, since
// equal strings need not share an address.
bool ReplyCaseAppliesTo(const ReplyCase& c, int type) {
    return type != DDNS_TYPE_EASY_GRAVON || strcmp(c.user, kCaseUser) == 0;
}

// Puts the row's user and host into the client, so that a reply quoting them really quotes what
// this client was given. Without this, the rows with "goodcam.example.org" or "goodman" would not
// test quoting. snprintf cuts a value that does not fit its member and still terminates it; a new
// row's names must fit, or the client would hold a shorter name than the reply quotes. The
// password is the same for every row.
void GiveCaseAccount(BaseDdns& client, const ReplyCase& c) {
    snprintf(client.m_szUser, sizeof(client.m_szUser), "%s", c.user);
    snprintf(client.m_szPassword, sizeof(client.m_szPassword), "%s", kCasePassword);
    snprintf(client.m_szHost, sizeof(client.m_szHost), "%s", c.host);
}

// Derives one kind from each provider row, in table order, so a provider added to kProviderRows is
// covered without a change here. The lambda runs once, on the first call, which lets the finished
// list be const.
const std::vector<ClientKind>& ClientKinds() {
    static const std::vector<ClientKind> kinds = [] {
        std::vector<ClientKind> out;
        for (const ProviderRow& row : kProviderRows) {
            // Both the stored pointer and the factory's capture refer to the element of
            // kProviderRows itself, so they outlive the loop. If the loop variable were a copy
            // instead of a reference, both would dangle after the iteration. CreateConfigured runs
            // when the factory is called, not here, so listing the kinds creates no client.
            out.push_back({ProviderTestName(row), &row, row.type,
                           [&row] { return CreateConfigured(row); }, row.carriesAddress});
        }
        return out;
    }();
    return kinds;
}

// GoogleTest accepts just letters, digits and underscores in the name of a parameterised test, so
// "a-b" becomes "a_b". Other characters pass through unchanged: a row name with a dot or a blank
// would still be rejected. Names must also stay unique after the change; "a-b" and "a_b" would
// collide.
std::string ProviderTestName(const ProviderRow& row) {
    std::string name = row.name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// GoogleTest finds this overload by the argument's type and uses it to show the parameter. Without
// it, a type it cannot print is shown as raw bytes, which say nothing about the provider.
void PrintTo(const ClientKind& kind, std::ostream* os) { *os << kind.name; }

// Prints the name as the table has it, hyphens included, unlike ProviderTestName.
void PrintTo(const ProviderRow& row, std::ostream* os) { *os << row.name; }

// Holds just after a client's first cycle: the counters are compared with fixed values, and a
// second cycle would break them. The checks are EXPECTs, so one mismatch does not hide the others.
void ExpectFirstCycleReport(const ReplyCase& c, const ddns_report_t& report,
                            const std::string& address) {
    // Compares the names rather than the codes, so that a failure message shows readable results.
    EXPECT_STREQ(DDNS_ResultName(c.result), DDNS_ResultName(report.result));
    EXPECT_EQ(c.judgement == 1 ? DDNS_STATUS_SUCCESS : DDNS_STATUS_FAIL, report.status);
    EXPECT_STREQ(c.line, report.reply);
    // Expected whatever the judgement: a refused update must report the address as well.
    EXPECT_EQ(address, report.address);
    EXPECT_EQ(1u, report.cycles);
    EXPECT_EQ(c.judgement == 1 ? 0u : 1u, report.failures);
    // Must hold for the last check to mean anything: with an attempt time of 0, a success that was
    // never recorded would pass as equal.
    EXPECT_GT(report.last_attempt, 0);
    // A success carries the time of its own attempt, and a failed first cycle leaves 0. With an
    // attempt at 1000, judgement 1 expects 1000 and judgement 0 expects 0.
    EXPECT_EQ(c.judgement == 1 ? report.last_attempt : 0, report.last_success);
}
