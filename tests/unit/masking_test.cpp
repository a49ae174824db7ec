// SPDX-License-Identifier: Apache-2.0
// What a client may show of a text: its requests at debug level keep their shape with the
// credential masked; a reply that quotes a secret in any escaped form is withheld whole; a
// reply that quotes none is shown as it came, whatever the password is.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "ddns_manager.h"
#include "ddns_text.h"
#include "dynamic_gravon_ddns.h"
#include "easy_gravon_ddns.h"
#include "gravon_common.h"
#include "pindro_ddns.h"
#include "provider_table.h"

namespace {

const char kUser[] = "alice";

std::string Credential(const std::string& user, const std::string& password) {
    std::string joined = user + ":" + password;
    char auth[512] = {0};
    LS_BASE64_Encode(reinterpret_cast<const unsigned char*>(joined.data()),
                     static_cast<unsigned>(joined.size()), auth, sizeof(auth));
    return auth;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A base client with the account set, as its Start sets it; no worker runs.
std::unique_ptr<BaseDdns> Account(const char* password) {
    std::unique_ptr<BaseDdns> client(new BaseDdns);
    EXPECT_EQ(1, client->Start(60, kUser, password, "cam.example.org"));
    return client;
}

TEST(MaskForLog, WithholdsAReplyThatQuotesASecretInAnyForm) {
    const std::string cred = Credential(kUser, "Kx7vPq2WzR");
    struct Case {
        const char* name;
        const char* password;
        std::string quoted;
    };
    const Case cases[] = {
        {"as it is", "Kx7vPq2WzR", "you sent Kx7vPq2WzR"},
        {"JSON-escaped slashes", "ab/cd/ef/gh", "{\"password\":\"ab\\/cd\\/ef\\/gh\"}"},
        {"JSON \\u escapes", "Kx7vPq2WzR", "{\"echo\":\"\\u004Bx7v\\u0050q2W\\u007aR\"}"},
        {"numeric entities", "a1!b2@c3#", "<p>a1&#33;b2&#64;c3&#35;</p>"},
        {"hexadecimal entities", "a1!b2@c3#", "<p>a1&#x21;b2&#X40;c3&#x23</p>"},
        {"named entities", "a<b>c&d\"e", "<p>a&lt;b&gt;c&amp;d&quot;e</p>"},
        {"lowercase percent hex without a key", "x:y:z", "echo: x%3ay%3az"},
        {"uppercase percent hex", "x:y:z", "echo: x%3Ay%3Az"},
        {"blanks between the characters", "Kx7vPq2WzR", "K x 7 v P q 2 W z R"},
        {"line ends between the characters", "Kx7vPq2WzR", "K\r\nx\r\n7\nv\tP q 2 W z R"},
        {"a password with a blank, spaced", "Kx7v Pq2WzR", "K x 7 v  P q 2 W z R"},
        {"the Basic credential", "Kx7vPq2WzR", "token " + cred},
        {"the credential percent-encoded", "Kx7vPq2WzR",
         "echo: " + cred.substr(0, cred.size() - 1) + "%3d"},
        {"the account decoded", "Kx7vPq2WzR", "you are alice:Kx7vPq2WzR"},
        {"a secret of exactly four", "Kx7v", "echo Kx7v"},
        // PHP's htmlentities, and passwords whose runs are too short to count, so that only
        // the decoded entities show them.
        {"htmlentities output", "p\u00e4sswort\u00f69", "<p>p&auml;sswort&ouml;9</p>"},
        {"Latin-1 entities", "\u00e41\u00f62\u00fc3\u00df",
         "<td>&auml;1&ouml;2&uuml;3&szlig;</td>"},
        {"symbol entities", "\u20ac1\u00a92\u03a93\u2192", "&euro;1&copy;2&Omega;3&rarr;"},
        {"HTML 5 punctuation names", "a[1]{2}|3", "a&lbrack;1&rbrack;&lbrace;2&rbrace;&vert;3"},
        {"twice percent-encoded", "p@ss!word9", "Location: /login?next=p%2540ss%2521word9"},
        {"twice percent-encoded, short runs", "p@s!w#d9", "Location: /x?u=p%2540s%2521w%2523d9"},
        {"three times percent-encoded", "p@s!w#d9", "next=p%252540s%252521w%252523d9"},
        {"an entity of a percent escape", "p@s!w#d9", "p%40s%21w&#37;23d9"},
        {"Base64", "Kx7vPq2WzR", "token S3g3dlBxMld6Ug=="},
        {"Base64 without padding", "Kx7vPq2WzR", "t=S3g3dlBxMld6Ug"},
        {"Base64 at the start of a longer text", "Kx7vPq2WzR", "S3g3dlBxMld6Ugo="},
        {"Base64, standard alphabet", "~~~~>>>?", "fn5+fj4+Pj8="},
        {"Base64, URL-safe alphabet", "~~~~>>>?", "fn5-fj4-Pj8"},
        {"hex in lower case", "Kx7vPq2WzR", "4b783776507132577a52"},
        {"hex in upper case", "Kx7vPq2WzR", "id=4B783776507132577A52"},
        {"hex, short runs", "~~~~>>>?", "7E7E7E7E3E3E3E3F"},
        {"in upper case", "Kx7vPq2WzR", "KX7VPQ2WZR"},
        {"in lower case", "Kx7vPq2WzR", "kx7vpq2wzr"},
        {"in upper case, short runs", "a!b@c#d$e", "A!B@C#D$E"},
        // The longest run of letters and digits, which no escape above changes.
        {"the longest run alone", "p@ss!word9", "unknown user word9"},
        {"the longest run in another case", "p@ss!word9", "WORD9 refused"},
        {"the longest run inside a word", "p@ss!word9", "password9"},
        {"one of two longest runs", "abcd!efgh", "efgh"},
        {"a common word that is the longest run", "x!good", "good 203.0.113.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BaseDdns> client = Account(c.password);
        EXPECT_EQ(kWithheldText, client->MaskForLog("HTTP/1.1 400 Bad Request\r\n\r\n" + c.quoted));
        EXPECT_EQ(kWithheldText, client->MaskForLog(c.quoted));
    }
}

TEST(MaskForLog, LeavesAReplyWithoutASecretAsItIs) {
    struct Case {
        const char* password;
        const char* text;
    };
    const Case cases[] = {
        // Secrets of one to three characters stand in ordinary text everywhere.
        {"3", "good 203.0.113.7"},
        {"p", "GET http://checkip.dyndns.org/ HTTP/1.0"},
        {"abc", "abc abc a b c"},
        // A password that begins with a success token or holds part of an address.
        {"goodpw", "good 203.0.113.7"},
        {"goodpw", "<html><body>good</body></html> nochg"},
        {"good2", "good 203.0.113.7"},
        // Pieces and spread-out pieces of a secret are not the secret.
        {"Kx7vPq2WzR", "Kx7vPq2Wz and x7vPq2WzR"},
        {"Kx7vPq2WzR", "K x 7 v P q 2 W z"},
        {"abcd", "ab cd abc d"},
        // Escapes that decode to something else stay as they are.
        {"Kx7vPq2WzR", "a%20b &amp; \\u0041 &#65; &bogus; %zz \\q"},
        {"Kx7vPq2WzR", "a%2520b &amp;amp; &copy; 2024 &auml;&euro; &AUML; %25%32%35"},
        // Pieces of its Base64 and hex forms, or the Base64 form in another case.
        {"Kx7vPq2WzR", "S3g3dlBxMld and 4b783776507132577a"},
        {"Kx7vPq2WzR", "s3G3DLbXmLD6uG=="},
        {"Kx7vPq2WzR", "KX7VPQ2WZ"},
        // A run of four that is not the secret's longest is an ordinary word.
        {"p@ss!good#2024x", "good 203.0.113.7"},
        {"p@ss!word9", "word 9 words"},
        // A longest run under four characters is not looked for.
        {"ab!cde!fg", "abc cde fg"},
        // Nor are the other forms of a secret under four characters.
        {"abc", "ABC YWJj 616263"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " / " + c.text);
        std::unique_ptr<BaseDdns> client = Account(c.password);
        EXPECT_EQ(c.text, client->MaskForLog(c.text));
    }
}

// A secret too short to look for is still masked where its context shows it, whole.
TEST(MaskForLog, ShortSecretIsMaskedByContextOnly) {
    struct Case {
        const char* password;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"3", "GET /dns?hostname=h&username=alice&password=3 HTTP/1.1",
         "GET /dns?hostname=h&username=alice&password=**** HTTP/1.1"},
        {"a b", "<p>password=a b</p> 203.0.113.7", "<p>password=****</p> 203.0.113.7"},
        {"a&b", "password=a&amp;b&ip=3", "password=****&ip=3"},
        {"p", "pass=p&option=x pwd=p passwd=p", "pass=****&option=x pwd=**** passwd=****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::unique_ptr<BaseDdns> client = Account(c.password);
        EXPECT_EQ(c.out, client->MaskForLog(c.in));
    }
}

// The digest a provider sends in the password's place is a secret too, in either letter case.
TEST(MaskForLog, DigestClientsWithholdTheirDigestInEitherCase) {
    const char kPassword[] = "Kx7vPq2WzR";
    PindroDdns pindro;
    DynamicGravonDdns dynamicGravon;
    EasyGravonDdns easyGravon;
    snprintf(pindro.m_szPassword, sizeof(pindro.m_szPassword), "%s", kPassword);
    pindro.update_pindro_pwd(pindro.m_szPassword, static_cast<int>(strlen(kPassword)));
    char gravon[64] = {0};
    GravonPassDigest(kPassword, gravon);
    const std::string pindroDigest = pindro.m_szPwdDigest;
    ASSERT_GE(pindroDigest.size(), 32u);
    struct Case {
        const char* name;
        BaseDdns* client;
        std::string digest;
    };
    const Case cases[] = {
        {"Pindro", &pindro, pindroDigest},
        {"Dynamic Gravon", &dynamicGravon, gravon},
        {"Easy Gravon", &easyGravon, gravon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(c.client->m_szPassword, sizeof(c.client->m_szPassword), "%s", kPassword);
        for (const std::string& form : {c.digest, Upper(c.digest), Lower(c.digest)}) {
            SCOPED_TRACE(form);
            EXPECT_EQ(kWithheldText, c.client->MaskForLog("<p>Unknown hash " + form + "</p>"));
            EXPECT_EQ(kWithheldText, c.client->MaskForLog("{\"sig\":\"" + form + "\"}"));
        }
        EXPECT_EQ("badauth", c.client->MaskForLog("badauth"));
    }
}

// At debug level the request is logged with its credential masked and nothing else changed.
TEST(MaskForLog, RequestKeepsItsShape) {
    const char kPassword[] = "Kx7v&Pq2 WzR";
    const std::string cred = Credential(kUser, kPassword);
    char gravon[64] = {0};
    GravonPassDigest(kPassword, gravon);
    // The credential as the request of each kind of account carries it. Pindro's digest is
    // made by its own Start, Easy Gravon sends no account and Velko's key travels in a datagram.
    auto secretOf = [&](ProviderAuth auth) -> std::string {
        switch (auth) {
            case ProviderAuth::kBasic:
                return cred;
            case ProviderAuth::kQuery:
                return EncodeQueryValue(kPassword);
            case ProviderAuth::kScrambled:
                return gravon;
            default:
                return "";
        }
    };
    DdnsManager factory;
    for (const ProviderRow& row : kProviderRows) {
        const std::string secretInRequest = secretOf(row.auth);
        if (secretInRequest.empty()) continue;
        SCOPED_TRACE(row.name);
        std::unique_ptr<BaseDdns> client(factory.CreateDdns(row.type));
        ASSERT_NE(nullptr, client);
        ASSERT_EQ(1, client->BaseDdns::Start(60, kUser, kPassword, "cam.example.org"));
        const std::string request = client->GetCmd("203.0.113.7");
        std::string want = request;
        size_t at = want.find(secretInRequest);
        ASSERT_NE(std::string::npos, at) << request;
        want.replace(at, secretInRequest.size(), "****");
        EXPECT_EQ(want, client->MaskForLog(request));
        if (secretInRequest == cred) {
            const bool shape = want.find("Authorization: Basic ****\r\n") != std::string::npos ||
                               want.find("Authorization:  Basic  ****\r\n") != std::string::npos;
            EXPECT_TRUE(shape) << want;
        }
        client->BaseDdns::Clear();
    }
}

TEST(MaskCredentials, AuthorizationValueAndPasswordKeysByContext) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Authorization: Basic dXNlcjpwdw==\r\nHost: h\r\n",
         "Authorization: Basic ****\r\nHost: h\r\n"},
        {"authorization:basic\tdXNlcjpwdw==</pre>", "authorization:basic\t****</pre>"},
        {"X-Seen: Proxy-Authorization: Basic dXNl", "X-Seen: Proxy-Authorization: Basic ****"},
        {"HTTP/1.0Host: hAuthorization: Basic dXNl", "HTTP/1.0Host: hAuthorization: Basic ****"},
        // Another scheme's value may hold blanks: all of it is masked.
        {"Authorization: Digest username=\"u\", response=\"9a\"\r\nX: 1",
         "Authorization: ****\r\nX: 1"},
        {"Authorization: Basic \r\n", "Authorization: Basic \r\n"},
        {"GET /x?Password=abc&PWD=d&passwd=e#f HTTP/1.1",
         "GET /x?Password=****&PWD=****&passwd=****#f HTTP/1.1"},
        {"{\"pass=\":1} <i>password=x</i>", "{\"pass=\":1} <i>password=****</i>"},
        {"Basically bypass=1 no-password here", "Basically bypass=1 no-password here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, MaskCredentials(c.in));
    }
}

// A secret that a request may carry anywhere (the custom provider's password) is masked wherever
// it stands whole, as it is or escaped, whatever its length; glued to a letter or digit it is
// part of another word. Without `anywhere` only the contexts count.
TEST(MaskCredentials, AnAnywhereSecretIsMaskedWhereverItStandsWhole) {
    struct Case {
        const char* secret;
        const char* in;
        const char* out;    // with `anywhere`
        const char* plain;  // without
    };
    const Case cases[] = {
        {"Kx7v&Pq2", "GET /u?token=Kx7v%26Pq2&h=cam HTTP/1.0", "GET /u?token=****&h=cam HTTP/1.0",
         "GET /u?token=Kx7v%26Pq2&h=cam HTTP/1.0"},
        {"Kx7v&Pq2", "/u/Kx7v%26pq2/ and /v/Kx7v&amp;Pq2/", "/u/Kx7v%26pq2/ and /v/****/",
         "/u/Kx7v%26pq2/ and /v/Kx7v&amp;Pq2/"},
        {"Kx7v&Pq2", "{\"t\":\"Kx7v\\u0026Pq2\"}", "{\"t\":\"****\"}",
         "{\"t\":\"Kx7v\\u0026Pq2\"}"},
        {"ab", "/u/ab/x?k=ab", "/u/****/x?k=****", "/u/ab/x?k=ab"},
        {"ab", "cab abc ab1 1ab", "cab abc ab1 1ab", "cab abc ab1 1ab"},
        // A secret ending in a mark may stand before a letter.
        {"ab&", "/u/ab%26c", "/u/****c", "/u/ab%26c"},
        {"a", "a b a", "**** b ****", "a b a"},
        // The contexts mask as they do.
        {"zz", "password=zzy&t=zz", "password=****&t=****", "password=****&t=zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.secret) + " in " + c.in);
        std::vector<SecretText> secrets(1);
        secrets[0].text = c.secret;
        secrets[0].anyCase = false;
        EXPECT_EQ(c.plain, MaskCredentials(c.in, secrets));
        secrets[0].anywhere = true;
        EXPECT_EQ(c.out, MaskCredentials(c.in, secrets));
    }
}

TEST(DecodeForComparison, DecodesEachFormOnce) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"%41%3a%3A%zz%4", "A::%zz%4"},
        {"&lt;&gt;&amp;&quot;&apos;&#39;&#x27;&#X41;&#65&nbsp;&sol;&bogus;&#;",
         "<>&\"'''AA /&bogus;&#;"},
        {"\\/\\\\\\\"\\n\\u0041\\u00e9\\ud83d\\ude00\\x", "/\\\"\nA\xc3\xa9\xf0\x9f\x98\x80\\x"},
        {"&#233;&#x1F600;", "\xc3\xa9\xf0\x9f\x98\x80"},
        // Once only: an escaped escape stays one escape.
        {"%2541 &amp;lt;", "%41 &lt;"},
        // HTML 4's names, HTML 5's punctuation names; names keep their letter case and their
        // ";".
        {"&auml;&Ouml;&szlig;&iexcl;&yuml;&euro;&Omega;&hellip;&lbrack;&grave;&Tab;",
         "\u00e4\u00d6\u00df\u00a1\u00ff\u20ac\u03a9\u2026[`\t"},
        {"&AUML; &auml &aumlx; &;", "&AUML; &auml &aumlx; &;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, DecodeForComparison(c.in));
    }
}

}  // namespace
