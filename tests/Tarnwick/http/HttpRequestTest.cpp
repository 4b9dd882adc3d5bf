#include "http/HttpRequest.h"
#include "http/RequestHeader.h"

#include "ConfigAccessor.h"
#include "ConfigClass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kMalformed = "異常なヘッダーを受信しました";

// Whether Parse refuses `header` with `code` and the reason `why` ("" for any), leaving an
// empty request even where one was parsed before.
testing::AssertionResult IsRefused(const std::string& header, int code, const std::string& why = "")
{
    CHttpRequest request("GET /before HTTP/1.1\r\nHost: a\r\nX-Before: b\r\n\r\n");
    const int result = request.Parse(header);
    if (result != code || (!why.empty() && request.GetRefusal() != why))
        return testing::AssertionFailure() << "Parse gave " << result << ", " << request.GetRefusal();
    if (!request.GetMethod().empty() || !request.GetObject().empty() || !request.GetHeaders().Empty())
        return testing::AssertionFailure() << "the request kept fields";
    return testing::AssertionSuccess();
}

// A request's RequestInfo node in a context tree of its own.
class HttpRequestTest : public testing::Test {
protected:
    CConfigAccessor RequestView() { return context.GetAccessor("Threads::Thread_0000::RequestInfo"); }

    // Parses a request line and header lines (each given without its CR LF), ended by
    // the empty line, and writes the request into RequestView's node.
    CHttpRequest ParseLines(const std::vector<std::string>& lines)
    {
        std::string header;
        for (const std::string& line : lines)
            header += line + "\r\n";
        CHttpRequest request(header + "\r\n");
        request.WriteTo(RequestView());
        return request;
    }

    std::vector<std::string> Keys(const CConfigAccessor& view)
    {
        std::vector<std::string> keys;
        view.GetKeys(keys);
        return keys;
    }

    CConfigClass context;
};

// --- TakeLine, TakeToken ----------------------------------------------------------------

struct TakeCase {
    const char* description;
    std::string text;
    std::string separator;  // empty: TakeLine
    int result;
    std::string taken;
    std::string rest;
};

TEST(HttpRequestTakeTest, CutsAtTheFirstSeparatorOrLeavesTheTextAlone)
{
    const TakeCase cases[] = {
        {"line before CR LF", "GET / HTTP/1.1\r\nHost: a\r\n", "", 1, "GET / HTTP/1.1", "Host: a\r\n"},
        {"empty line", "\r\nrest", "", 1, "", "rest"},
        {"no CR LF", "GET / HTTP/1.1", "", 0, "(unchanged)", "GET / HTTP/1.1"},
        {"bare LF is no line end", "a\nb", "", 0, "(unchanged)", "a\nb"},
        {"CR LF at the end", "abc\r\n", "", 1, "abc", ""},
        {"token before blank", "GET / HTTP/1.1", " ", 1, "GET", "/ HTTP/1.1"},
        {"separator first", " x", " ", 1, "", "x"},
        {"separator last", "x ", " ", 1, "x", ""},
        {"two-byte separator", "Name: a: b", ": ", 1, "Name", "a: b"},
        {"colon without blank", "Name:a", ": ", 0, "(unchanged)", "Name:a"},
        {"no separator", "HTTP", "/", 0, "(unchanged)", "HTTP"},
    };
    for (const TakeCase& c : cases) {
        std::string text = c.text;
        std::string taken = "(unchanged)";
        const int result = c.separator.empty() ? CHttpRequest::TakeLine(text, taken)
                                               : CHttpRequest::TakeToken(text, taken, c.separator);
        EXPECT_EQ(c.result, result) << c.description;
        EXPECT_EQ(c.taken, taken) << c.description;
        EXPECT_EQ(c.rest, text) << c.description;
    }
}

// --- Request line -------------------------------------------------------------------------

TEST_F(HttpRequestTest, RequestLineIsSplitDecodedAndNormalised)
{
    const CHttpRequest request = ParseLines({"GET /a%20b/c?x=1+2 HTTP/1.1"});
    EXPECT_EQ("GET", request.GetMethod());
    EXPECT_EQ("/a%20b/c?x=1+2", request.GetUrl());
    EXPECT_EQ("/a b/c", request.GetObject());
    EXPECT_EQ("x=1+2", request.GetQuery());
    EXPECT_EQ("x=1 2", request.GetQueryDecoded());
    EXPECT_EQ("1.1", request.GetVersion());
    EXPECT_EQ("", request.GetUser());
    EXPECT_EQ("", request.GetPasswd());
}

TEST_F(HttpRequestTest, RequestInfoGetsEveryFieldInOrderEmptyOnesToo)
{
    const CHttpRequest request = ParseLines({"GET /a%20b/c?x=1+2 HTTP/1.1"});
    const CConfigAccessor view = RequestView();
    EXPECT_EQ((std::vector<std::string>{"Method", "URL", "Object", "Version", "Query", "QueryDecoded", "User",
                                        "Passwd"}),
              Keys(view));
    EXPECT_EQ("GET", view.GetString("Method", "-"));
    EXPECT_EQ("/a%20b/c?x=1+2", view.GetString("URL", "-"));
    EXPECT_EQ("/a b/c", view.GetString("Object", "-"));
    EXPECT_EQ("1.1", view.GetString("Version", "-"));
    EXPECT_EQ("x=1+2", view.GetString("Query", "-"));
    EXPECT_EQ("x=1 2", view.GetString("QueryDecoded", "-"));
    EXPECT_EQ("", view.GetString("User", "-"));
    EXPECT_EQ("", view.GetString("Passwd", "-"));
    std::vector<std::string> children;
    view.GetSections(children);
    EXPECT_EQ(children, std::vector<std::string>{"Options"}) << "its header lines' node, even with none";
}

TEST_F(HttpRequestTest, OnlyHttp1VersionsAreAccepted)
{
    struct Case {
        const char* protocol;
        int code;
    } cases[] = {
        {"HTTP/1.0", 0},     {"HTTP/1.1", 0},     {"HTTP/1.9", 0},     {"HTTP/2", 505},
        {"HTTP/2.0", 505},   {"HTTP/0.9", 505},   {"HTTP/3", 505},     {"HTTP/10.1", 505},
        {"HTTP/1", 400},     {"HTTP/1.", 400},    {"HTTP/1.10", 400},  {"HTTP/1.1/x", 400},
        {"HTTP/1.1 ", 400},  {"HTTP/", 400},      {"http/1.1", 400},   {"FOO/1.0", 400},
        {"HTTP/x.1", 400},   {"HTTP/1.x", 400},
    };
    for (const Case& c : cases) {
        CHttpRequest request;
        EXPECT_EQ(c.code, request.Parse(std::string("GET / ") + c.protocol + "\r\n\r\n")) << c.protocol;
        if (c.code == 0) {
            EXPECT_EQ(std::string(c.protocol).substr(5), request.GetVersion()) << c.protocol;
        }
    }
}

TEST_F(HttpRequestTest, MalformedRequestLineIsRefusedAndWritesNothing)
{
    const char* lines[] = {
        "",                  // empty request line
        "GET",               // method only
        "GET /",             // no version
        "GET / HTTP",        // third token without '/'
        "GET / HTTP/",       // empty version
        "GET /index.html",   // two tokens
        "GET  / HTTP/1.1",   // two blanks: an empty target
        " GET / HTTP/1.1",   // leading blank
        "G(T / HTTP/1.1",    // a method that is no token
        "GET\t/ HTTP/1.1",   // a tab for a blank
    };
    for (const char* line : lines) {
        try {
            CHttpRequest request(std::string(line) + "\r\nHost: a\r\n\r\n");
            ADD_FAILURE() << "accepted: " << line;
        } catch (const CRequestRefusal& refusal) {
            EXPECT_EQ(400, refusal.code) << line;
            EXPECT_EQ(kMalformed, refusal.info) << line;
        }
        EXPECT_TRUE(IsRefused(std::string(line) + "\r\nHost: a\r\n\r\n", 400, kMalformed)) << line;
    }
}

TEST_F(HttpRequestTest, HeaderWithoutAnyLineEndIsMalformed)
{
    EXPECT_TRUE(IsRefused("GET / HTTP/1.1", 400));
}

// --- Header lines ------------------------------------------------------------------------

TEST_F(HttpRequestTest, HeaderLinesAreStoredByNameAsSentWithoutTheirOptionalBlanks)
{
    const CHttpRequest request = ParseLines({
        "GET / HTTP/1.1",
        "Host: example.jp",
        "NoBlank:kept",
        "Empty: ",
        "X-Twice: first",
        "X-Twice: second",
        "x-twice: lower",
        "Spaced: \t padded value \t",
        "Nested: a: b",
    });
    const CConfigAccessor options = RequestView().GetSubAccessor("Options");
    EXPECT_EQ((std::vector<std::string>{"Host", "NoBlank", "X-Twice", "x-twice", "Spaced", "Nested"}), Keys(options));
    EXPECT_EQ(request.GetHeaders().Size(), 6u);
    EXPECT_EQ("example.jp", options.GetString("Host", "-"));
    EXPECT_EQ("kept", options.GetString("NoBlank", "-"));
    EXPECT_EQ("second", options.GetString("X-Twice", "-"));
    EXPECT_EQ("lower", options.GetString("x-twice", "-"));
    EXPECT_EQ("padded value", options.GetString("Spaced", "-"));
    EXPECT_EQ("a: b", options.GetString("Nested", "-"));
}

TEST_F(HttpRequestTest, HeaderLineThatIsNoFieldIsRefusedAndWritesNothing)
{
    struct Case {
        const char* description;
        std::string line;
    } cases[] = {
        {"blank before the colon", "Content-Length : 58"},
        {"tab before the colon", "Content-Length\t: 58"},
        {"folded continuation", " continued"},
        {"folded with a tab", "\tcontinued"},
        {"no colon", "no separator at all"},
        {"empty name", ": value"},
        {"name that is no token", "X(y): value"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(IsRefused("GET / HTTP/1.1\r\nHost: a\r\n" + c.line + "\r\n\r\n", 400, kMalformed)) << c.description;
}

TEST_F(HttpRequestTest, HostLinesMustBeOneForHttp11AndAtMostOneOtherwise)
{
    struct Case {
        const char* description;
        std::string header;
        bool refused;
    } cases[] = {
        {"1.1 with Host", "GET / HTTP/1.1\r\nHost: a\r\n", false},
        {"1.1 with an empty Host", "GET / HTTP/1.1\r\nHost:\r\n", false},
        {"1.1 with host in lower case", "GET / HTTP/1.1\r\nhost: a\r\n", false},
        {"1.1 without Host", "GET / HTTP/1.1\r\nX: a\r\n", true},
        {"1.1 with two", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n", true},
        {"1.1 with two, one empty", "GET / HTTP/1.1\r\nHost:\r\nHOST: b\r\n", true},
        {"1.0 without Host", "GET / HTTP/1.0\r\n", false},
        {"1.0 with two", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n", true},
    };
    for (const Case& c : cases) {
        const CHttpRequest request(c.header + "\r\n");
        bool refused = false;
        try {
            request.CheckHostLines();
        } catch (const CRequestRefusal& refusal) {
            refused = true;
            EXPECT_EQ(400, refusal.code) << c.description;
        }
        EXPECT_EQ(c.refused, refused) << c.description;
    }
}

TEST_F(HttpRequestTest, GetHeaderMatchesNamesWithoutRegardToCase)
{
    const CHttpRequest request = ParseLines({
        "GET / HTTP/1.1",
        "host: example.jp",
        "CONTENT-LENGTH: 12",
        "Connection: Keep-Alive",
    });
    EXPECT_EQ("example.jp", request.GetHeader("Host"));
    EXPECT_EQ("12", request.GetHeader("Content-Length"));
    EXPECT_EQ("Keep-Alive", request.GetHeader("connection"));
    EXPECT_EQ("", request.GetHeader("Range"));
    EXPECT_EQ("none", request.GetHeader("Range", "none"));
}

TEST_F(HttpRequestTest, CopiesHoldTheirOwnFields)
{
    CHttpRequest copy;
    EXPECT_EQ("absent", copy.GetHeader("Host", "absent"));
    {
        const CHttpRequest request = ParseLines({"GET / HTTP/1.1", "Host: a"});
        copy = request;
    }
    EXPECT_EQ("a", copy.GetHeader("HOST"));
    EXPECT_EQ("/", copy.GetObject());
}

TEST_F(HttpRequestTest, FactsOfTheHeaderAreWorkedOutWhenItIsParsed)
{
    const struct {
        const char* description;
        std::string header;
        int64_t contentLength;
        bool expectsContinue;
        bool asksKeepAlive;
    } cases[] = {
        {"none", "GET / HTTP/1.1\r\nHost: a\r\n", 0, false, false},
        {"a length", "PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\n", 12, false, false},
        {"a refused length reads as none", "PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n", 0, false, false},
        {"continue", "PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n", 0, true, false},
        {"continue, any case and blanks", "PUT / HTTP/1.1\r\nHost: a\r\nexpect:  100-Continue \r\n", 0, true,
         false},
        {"continue asked in 1.0 counts for nothing", "PUT / HTTP/1.0\r\nExpect: 100-continue\r\n", 0, false, false},
        {"another expectation", "PUT / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\n", 0, false, false},
        {"keep-alive", "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n", 0, false, true},
        {"keep-alive, any case", "GET / HTTP/1.1\r\nHost: a\r\nconnection: Keep-Alive\r\n", 0, false, true},
        {"close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n", 0, false, false},
        {"a list is not keep-alive", "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, x\r\n", 0, false,
         false},
    };
    CHttpRequest request;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_EQ(request.Parse(c.header + "\r\n"), 0);
        EXPECT_EQ(request.GetContentLength(), c.contentLength);
        EXPECT_EQ(request.ExpectsContinue(), c.expectsContinue);
        EXPECT_EQ(request.AsksKeepAlive(), c.asksKeepAlive);
    }
}

TEST_F(HttpRequestTest, NulByteBareCrOrBareLfMakesTheHeaderMalformed)
{
    const std::string cases[] = {
        std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26),
        std::string("GET /\0x HTTP/1.1\r\n\r\n", 20),
        "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",
        "GET / HTTP/1.1\r\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\nContent-Length: 58\r\n\r\n",
        "GET / HTTP/1.1\n\n",
    };
    for (const std::string& header : cases)
        EXPECT_TRUE(IsRefused(header, 400, kMalformed)) << testing::PrintToString(header);
}

// --- Credentials -------------------------------------------------------------------------

TEST_F(HttpRequestTest, BasicCredentialsAreDecoded)
{
    struct Case {
        const char* description;
        std::string header;  // a whole header line
        std::string user;
        std::string passwd;
    } cases[] = {
        {"plain", "Authorization: Basic dXNlcjpwYXNz", "user", "pass"},
        {"no blank after the colon", "Authorization:Basic dXNlcjpwYXNz", "user", "pass"},
        {"tab and blanks around the value", "Authorization:\t Basic dXNlcjpwYXNz \t", "user", "pass"},
        {"scheme in lower case", "Authorization: basic dXNlcjpwYXNz", "user", "pass"},
        {"scheme in upper case", "Authorization: BASIC dXNlcjpwYXNz", "user", "pass"},
        {"header name in lower case", "authorization: Basic dXNlcjpwYXNz", "user", "pass"},
        {"header name in upper case", "AUTHORIZATION: Basic dXNlcjpwYXNz", "user", "pass"},
        {"password holds a colon", "Authorization: Basic dXNlcjpwYTpzcw==", "user", "pa:ss"},
        {"only a colon", "Authorization: Basic Og==", "", ""},
        {"Shift-JIS names", "Authorization: Basic g4aBW4NVgVs6g3CDWA==", "ユーザー", "パス"},
        {"no colon", "Authorization: Basic dXNlcg==", "", ""},
        {"scheme alone, six bytes", "Authorization: Basic ", "", ""},
        {"scheme without blank", "Authorization: BasicdXNlcjpwYXNz", "", ""},
        {"other scheme", "Authorization: Digest dXNlcjpwYXNz", "", ""},
        {"no header", "X-Other: Basic dXNlcjpwYXNz", "", ""},
    };
    for (const Case& c : cases) {
        CConfigClass tree;
        const CConfigAccessor view = tree.GetAccessor("RequestInfo");
        const CHttpRequest request("GET / HTTP/1.1\r\n" + c.header + "\r\n\r\n");
        request.WriteTo(view);
        EXPECT_EQ(c.user, request.GetUser()) << c.description;
        EXPECT_EQ(c.passwd, request.GetPasswd()) << c.description;
        EXPECT_EQ(c.user, view.GetString("User", "-")) << c.description;
        EXPECT_EQ(c.passwd, view.GetString("Passwd", "-")) << c.description;
    }
}

// --- Paths -------------------------------------------------------------------------------

TEST_F(HttpRequestTest, PathsAreDecodedIntoShiftJisObjects)
{
    struct Case {
        const char* description;
        std::string url;
        std::string object;
    } cases[] = {
        {"UTF-8 percent-encoded", "/%E8%A8%AD%E5%AE%9A/a.html", "/設定/a.html"},
        {"Shift-JIS percent-encoded", "/%90%DD%92%E8/a.html", "/設定/a.html"},
        {"trail byte 0x5C kept", "/%95%5C/", "/表/"},
        {"raw UTF-8", u8"/設定/", "/設定/"},
        {"query left out of the object", "/%E8%A8%AD?q=%E8%A8%AD", "/設"},
        {"dot segments collapsed", "/a/../b/./c", "/a/b/c"},
        {"plus kept in the path", "/a+b", "/a+b"},
        {"EUC-JP percent-encoded", "/%C0%DF%C4%EA/a.html", "/設定/a.html"},
    };
    for (const Case& c : cases) {
        const CHttpRequest request("GET " + c.url + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.url, request.GetUrl()) << c.description;
        EXPECT_EQ(c.object, request.GetObject()) << c.description;
    }
}

TEST_F(HttpRequestTest, PathThatIsNoShiftJisOnceDecodedIsRefused)
{
    struct Case {
        const char* description;
        std::string url;
    } cases[] = {
        {"lone lead byte", "/dav/t/%81.txt"},
        {"0xA0", "/dav/t/%a0.txt"},
        {"0x80", "/%80"},
        {"0xFD", "/%FD"},
        {"lead byte before a slash", "/%82/a"},
        {"raw lone lead byte", "/\x81.txt"},
        {"UTF-8 of a character Shift-JIS lacks", "/%E2%82%AC%E2%82%AC"},
        {"UTF-8 beyond 16 bits", "/%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        CConfigClass tree;
        const CConfigAccessor view = tree.GetAccessor("RequestInfo");
        CHttpRequest request;
        EXPECT_EQ(request.Parse("PUT " + c.url + "?q=%81 HTTP/1.1\r\nHost: a\r\n\r\n"), 400);
        EXPECT_EQ(request.GetRefusal(), "異常なURLを受信しました");
        request.WriteTo(view);
        // The log line and the page name what was asked, as it was sent; no header line.
        EXPECT_EQ(Keys(view), (std::vector<std::string>{"Method", "URL", "Object", "Version", "Query"}));
        EXPECT_EQ(view.GetString("Method", ""), "PUT");
        EXPECT_EQ(view.GetString("URL", ""), c.url + "?q=%81");
        EXPECT_EQ(view.GetString("Object", ""), c.url);
        EXPECT_EQ(view.GetString("Version", ""), "1.1");
        EXPECT_EQ(view.GetString("Query", ""), "q=%81");
        EXPECT_EQ(view.GetSectionCount(), 0);
    }
}

// RFC 9110 9.1: a method is named with its exact case.
TEST(HttpMethodTest, MethodsAreToldApartByTheirNameAsSent)
{
    const struct {
        const char* name;
        HttpMethod method;
        bool write;
    } cases[] = {
        {"GET", HttpMethod::Get, false},           {"HEAD", HttpMethod::Head, false},
        {"POST", HttpMethod::Post, false},         {"PUT", HttpMethod::Put, true},
        {"DELETE", HttpMethod::Delete, true},      {"MKCOL", HttpMethod::Mkcol, true},
        {"COPY", HttpMethod::Copy, true},          {"MOVE", HttpMethod::Move, true},
        {"OPTIONS", HttpMethod::Options, false},   {"PROPFIND", HttpMethod::Propfind, false},
        {"PROPPATCH", HttpMethod::Proppatch, false}, {"LOCK", HttpMethod::Lock, false},
        {"UNLOCK", HttpMethod::Unlock, false},     {"get", HttpMethod::Other, false},
        {"Put", HttpMethod::Other, false},         {"GETS", HttpMethod::Other, false},
        {"TRACE", HttpMethod::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MethodNamed(c.name), c.method);
        const CHttpRequest request(std::string(c.name) + " / HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_EQ(request.GetMethodKind(), c.method);
        EXPECT_EQ(request.IsWrite(), c.write);
    }
}

TEST_F(HttpRequestTest, QueryIsKeptRawAndDecodedToShiftJis)
{
    const CHttpRequest request = ParseLines({"GET /s?q=%E8%A8%AD%E5%AE%9A&a=b+c HTTP/1.1"});
    EXPECT_EQ("q=%E8%A8%AD%E5%AE%9A&a=b+c", request.GetQuery());
    EXPECT_EQ("q=設定&a=b c", request.GetQueryDecoded());
}

TEST(BodyFramingTest, HeaderLinesGiveTheLengthOrTheRefusal)
{
    const char kBadLength[] = "Content-Length が異常です";
    const char kBadCoding[] = "この Transfer-Encoding には対応していません";
    const char kTwoFramings[] = "Transfer-Encoding と Content-Length が両方あります";
    const struct {
        const char* description;
        std::string lines;
        const char* refusal;  // the reason of the 400, or "" when accepted
        int64_t length;
        bool chunked;
    } cases[] = {
        {"no body", "", "", 0, false},
        {"a length", "Content-Length: 5\r\n", "", 5, false},
        {"zero", "Content-Length: 0\r\n", "", 0, false},
        {"two lengths that agree", "Content-Length: 5\r\nContent-Length: 5\r\n", "", 5, false},
        {"leading zeros", "Content-Length: 007\r\n", "", 7, false},
        {"lower-case name", "content-length: 9\r\n", "", 9, false},
        {"blanks around the value", "Content-Length: \t12 \r\n", "", 12, false},
        {"18 digits", "Content-Length: 999999999999999999\r\n", "", 999999999999999999, false},
        {"19 digits", "Content-Length: 0000000000000000001\r\n", kBadLength, 0, false},
        {"a line the parser refuses is passed over", "Content-Length : 5\r\n", "", 0, false},
        {"chunked", "Transfer-Encoding: chunked\r\n", "", 0, true},
        {"chunked, name and value in other case", "transfer-encoding: Chunked\r\n", "", 0, true},
        {"chunked between blanks", "Transfer-Encoding: \tchunked \r\n", "", 0, true},
        {"chunked with a Content-Length too", "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n", kTwoFramings, 0,
         false},
        {"chunked with a Content-Length after it", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", kTwoFramings,
         0, false},
        {"chunked twice in a list", "Transfer-Encoding: chunked, chunked\r\n", kBadCoding, 0, false},
        {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kBadCoding, 0, false},
        {"another coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", kBadCoding, 0, false},
        {"another coding on its own line", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", kBadCoding, 0,
         false},
        {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n", kBadCoding, 0, false},
        {"another coding", "Transfer-Encoding: gzip\r\n", kBadCoding, 0, false},
        {"an empty coding", "Transfer-Encoding: \r\n", kBadCoding, 0, false},
        {"another coding with a bad length", "Content-Length: x\r\nTransfer-Encoding: gzip\r\n", kTwoFramings, 0,
         false},
        {"empty", "Content-Length: \r\n", kBadLength, 0, false},
        {"letters", "Content-Length: abc\r\n", kBadLength, 0, false},
        {"negative", "Content-Length: -1\r\n", kBadLength, 0, false},
        {"with a sign", "Content-Length: +5\r\n", kBadLength, 0, false},
        {"hexadecimal", "Content-Length: 0x5\r\n", kBadLength, 0, false},
        {"a list", "Content-Length: 5, 5\r\n", kBadLength, 0, false},
        {"two that disagree", "Content-Length: 5\r\nContent-Length: 6\r\n", kBadLength, 0, false},
        {"two that disagree, other case", "Content-Length: 5\r\ncontent-length: 6\r\n", kBadLength, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const BodyFraming framing = ReadBodyFraming("POST /a HTTP/1.1\r\nHost: x\r\n" + c.lines + "\r\n");
        EXPECT_EQ(framing.refusal, *c.refusal ? 400 : 0);
        EXPECT_EQ(framing.reason, std::string(c.refusal));
        EXPECT_EQ(framing.contentLength, c.length);
        EXPECT_EQ(framing.chunked, c.chunked);
    }
}

// RFC 9112 6.1: an HTTP/1.0 message with a Transfer-Encoding has faulty framing;
// RFC 9110 10.1.1: an HTTP/1.0 client's "100-continue" is ignored.
TEST(BodyFramingTest, VersionDecidesChunkedAndTheWaitForContinue)
{
    const struct {
        const char* description;
        std::string head;
        int refusal;
        bool chunked;
        bool expectsContinue;
    } cases[] = {
        {"HTTP/1.1 chunked", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 0, true, false},
        {"HTTP/1.0 chunked", "PUT /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400, false, false},
        {"HTTP/1.1 expecting", "PUT /a HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n", 0, false, true},
        {"in other case", "PUT /a HTTP/1.1\r\nexpect: 100-Continue\r\n", 0, false, true},
        {"chunked and expecting", "PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n", 0, true,
         true},
        {"HTTP/1.0 expecting", "PUT /a HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n", 0, false, false},
        {"another expectation", "PUT /a HTTP/1.1\r\nExpect: something\r\n", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const BodyFraming framing = ReadBodyFraming(c.head + "\r\n");
        EXPECT_EQ(framing.refusal, c.refusal);
        EXPECT_EQ(framing.chunked, c.chunked);
        EXPECT_EQ(framing.expectsContinue, c.expectsContinue);
    }
}

// The parsed request carries the framing its header gives, read once.
TEST_F(HttpRequestTest, RequestKeepsItsBodyFraming)
{
    const CHttpRequest chunked = ParseLines({"PUT /a HTTP/1.1", "Host: x", "Transfer-Encoding: chunked"});
    EXPECT_TRUE(chunked.GetBodyFraming().chunked);
    const CHttpRequest counted = ParseLines({"PUT /a HTTP/1.1", "Host: x", "Content-Length: 12"});
    EXPECT_EQ(counted.GetBodyFraming().contentLength, 12);
    EXPECT_FALSE(counted.GetBodyFraming().chunked);
}

TEST(ParseDecimalTest, DigitsOnlySaturatingBeyond64Bits)
{
    const struct {
        const char* description;
        std::string text;
        bool valid;
        int64_t value;
    } cases[] = {
        {"zero", "0", true, 0},
        {"leading zeros", "0042", true, 42},
        {"largest", "9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"one past the largest", "9223372036854775808", true, std::numeric_limits<int64_t>::max()},
        {"far past the largest", "99999999999999999999999", true, std::numeric_limits<int64_t>::max()},
        {"empty", "", false, 0},
        {"a blank", " 1", false, 0},
        {"a sign", "-1", false, 0},
        {"a letter after digits", "12a", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        int64_t value = -1;
        EXPECT_EQ(ParseDecimal(c.text, value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
