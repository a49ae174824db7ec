// The pure pieces of the shared worker: credential masking, address parsing, reply completion,
// the result of a failed send.
#include "ddns_worker.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ddns_reply.h"
#include "ddns_text.h"

namespace {

TEST(MaskCredentials, HidesEveryCredentialAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"GET /nic/update?hostname=h&myip=1.2.3.4 HTTP/1.0\r\nAuthorization: Basic "
         "dXNlcjpwdw==\r\n\r\n",
         "GET /nic/update?hostname=h&myip=1.2.3.4 HTTP/1.0\r\nAuthorization: Basic ****\r\n\r\n"},
        {"Authorization:  Basic  dXNlcjpwdw==\r\n", "Authorization:  Basic  ****\r\n"},
        {"GET /dns?hostname=h&username=u&password=pw HTTP/1.1\r\n",
         "GET /dns?hostname=h&username=u&password=**** HTTP/1.1\r\n"},
        {"GET /x?password=abc&ip=1.2.3.4 HTTP/1.1", "GET /x?password=****&ip=1.2.3.4 HTTP/1.1"},
        {"GET  /u.php?&host=h&username=&pass=ABCDEF0123&option=xyz  HTTP/1.0",
         "GET  /u.php?&host=h&username=&pass=****&option=xyz  HTTP/1.0"},
        // An empty value stays empty; other words holding "pass" are left alone.
        {"GET /dns?username=u&password= HTTP/1.1", "GET /dns?username=u&password= HTTP/1.1"},
        {"bypass=1&compass=2", "bypass=1&compass=2"},
        {"no credential at all", "no credential at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, MaskCredentials(c.in));
    }
}

TEST(EncodeQueryValue, EncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        // Letters, digits and "-._~" stay as they are, so ordinary accounts go out unchanged.
        {"Cam-01.example_org~", "Cam-01.example_org~"},
        {"acc&u=1", "acc%26u%3D1"},
        {"p&s w+d%", "p%26s%20w%2Bd%25"},
        {"a/b?c#d:e@f", "a%2Fb%3Fc%23d%3Ae%40f"},
        {"\xc3\xbc\xff", "%C3%BC%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, EncodeQueryValue(c.in));
    }
    EXPECT_EQ("", EncodeQueryValue(nullptr));
}

TEST(MaskSecrets, MasksEverySecretWhereverItStands) {
    const std::vector<SecretText> secrets = {
        {"Kx7v&Pq2WzR", false}, {"bGVha3VzZXI=", false}, {"", false}};
    const std::string withheld = kWithheldText;
    struct Case {
        const char* name;
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"quoted in a page", "<p>Bad request: /dns?password=Kx7v%26Pq2WzR&x=1</p>",
         "<p>Bad request: /dns?password=****&x=1</p>"},
        {"decoded in a page", "you sent 'Kx7v&Pq2WzR'.", withheld},
        {"twice, and the credential", "Kx7v&Pq2WzR bGVha3VzZXI= Kx7v&Pq2WzR", withheld},
        {"cut off at the end of a piece", "X-Echo: password=Kx7v%2", "X-Echo: password=****"},
        {"escaped into pieces", "password=Kx7v&amp;Pq2WzR", "password=****"},
        {"too little of it", "ends in Kx7", "ends in Kx7"},
        {"nothing secret", "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, MaskSecrets(c.in, secrets));
    }
}

TEST(AddressParsing, AcceptsOnlyFourNumbersUpTo255) {
    struct Case {
        const char* text;
        bool ok;
        const char* ip;
    };
    const Case cases[] = {
        {"203.0.113.7", true, "203.0.113.7"},
        {" 203.0.113.7</body>", true, "203.0.113.7"},
        {"\r\n198.51.100.23\n", true, "198.51.100.23"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"", false, ""},
        {"<html>", false, ""},
        {"256.1.1.1", false, ""},
        {"1.2.3", false, ""},
        {"1.2.3.", false, ""},
        {"1..2.3", false, ""},
        {"1.2.3.45678", false, ""},
        {"-1.2.3.4", false, ""},
        {"+1.2.3.4", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        std::string ip = "unchanged";
        EXPECT_EQ(c.ok, ParseDottedQuad(c.text, ip));
        EXPECT_EQ(c.ok ? c.ip : "unchanged", ip);
    }
}

TEST(AddressParsing, EchoReplies) {
    std::string ip;
    EXPECT_TRUE(ExtractLabelledIp(
        "HTTP/1.1 200 OK\r\n\r\n<body>Current IP Address: 203.0.113.7</body>", ip));
    EXPECT_EQ("203.0.113.7", ip);
    EXPECT_FALSE(ExtractLabelledIp("HTTP/1.1 200 OK\r\n\r\n203.0.113.7", ip));
    EXPECT_FALSE(ExtractLabelledIp("HTTP/1.1 200 OK\r\n\r\nCurrent IP Address: </body>", ip));

    EXPECT_TRUE(ExtractBodyIp("HTTP/1.1 200 OK\r\nX: y\r\n\r\n198.51.100.23\n", ip));
    EXPECT_EQ("198.51.100.23", ip);
    // An empty body is no address.
    EXPECT_FALSE(ExtractBodyIp("HTTP/1.1 200 OK\r\n\r\n", ip));
    EXPECT_EQ("198.51.100.23", ip);
}

TEST(HttpReplyComplete, WaitsForTheAnnouncedBody) {
    struct Case {
        const char* reply;
        bool complete;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\ngood", false},
        {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngood\r\n0\r\n\r\n", true},
        {"HTTP/1.1 204 No Content\r\n\r\n", true},
        // Neither length nor chunks: only the server's close ends the reply.
        {"HTTP/1.0 200 OK\r\n\r\ngood", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(c.complete, HttpReplyComplete(c.reply, static_cast<int>(strlen(c.reply))));
    }
}

TEST(ConverHypertText, FallBackRequestLines) {
    BaseDdns client;
    char host[] = "api.ipify.org";
    char path[] = "/";
    EXPECT_EQ(
        "GET / HTTP/1.1\r\n"
        "Host: api.ipify.org\r\n"
        "Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/108.0.5359.95 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,*/*\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Accept-Language: zh-CN,zh;q=0.9\r\n"
        "\r\n",
        client.ConverHypertText(host, path, nullptr));
    char auth[] = "dTpw";
    EXPECT_NE(std::string::npos,
              client.ConverHypertText(host, path, auth).find("Authorization: Basic dTpw\r\n\r\n"));
    // Far too long a host is cut within the 1024-byte buffer, never past it.
    std::string huge(3000, 'x');
    EXPECT_LE(client.ConverHypertText(&huge[0], path, nullptr).size(), 1023u);
}

}  // namespace

TEST(SendFailureResult, RefusedOrUnreachablePeerIsNoConnection) {
    const struct {
        int err;
        int result;
    } kCases[] = {
        {ECONNREFUSED, DDNS_RESULT_CONNECT}, {ETIMEDOUT, DDNS_RESULT_CONNECT},
        {EHOSTUNREACH, DDNS_RESULT_CONNECT}, {ENETUNREACH, DDNS_RESULT_CONNECT},
        {EPIPE, DDNS_RESULT_SEND},           {ECONNRESET, DDNS_RESULT_SEND},
        {EBADF, DDNS_RESULT_SEND},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.result, SendFailureResult(c.err)) << strerror(c.err);
    }
}
