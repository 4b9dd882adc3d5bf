#include "HttpRequest.h"
#include "ServerFatalException.h"

#include "ConfigClass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kMalformed = "異常なヘッダーを受信しました";

// A request's RequestInfo node in a context tree of its own.
class HttpRequestTest : public testing::Test {
protected:
    CConfigAccessor RequestView() { return context.GetAccessor("Threads::Thread_0000::RequestInfo"); }

    // Parses a request line and header lines (each given without its CR LF), ended by
    // the empty line.
    CHttpRequest ParseLines(const std::vector<std::string>& lines)
    {
        std::string header;
        for (const std::string& line : lines)
            header += line + "\r\n";
        return CHttpRequest(header + "\r\n", RequestView());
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
    EXPECT_EQ(view.GetPrefix(), request.GetRequestView().GetPrefix());
    EXPECT_EQ(view.GetPrefix() + "Options::", request.GetHeaderView().GetPrefix());
}

TEST_F(HttpRequestTest, AnyProtocolNameIsAcceptedAndTheVersionIsWhatFollowsItsSlash)
{
    struct Case {
        const char* line;
        const char* version;
    } cases[] = {
        {"GET / HTTP/1.0", "1.0"},
        {"GET / FOO/2", "2"},
        {"GET / /9", "9"},
        {"GET / HTTP/1.1/x", "1.1/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.version, ParseLines({c.line}).GetVersion()) << c.line;
}

TEST_F(HttpRequestTest, MalformedRequestLineThrowsAndWritesNothing)
{
    const char* lines[] = {
        "",                // empty request line
        "GET",             // method only
        "GET /",           // no version
        "GET / HTTP",      // third token without '/'
        "GET / HTTP/",     // empty version
        "GET /index.html",  // two tokens
    };
    for (const char* line : lines) {
        CConfigClass tree;
        const CConfigAccessor view = tree.GetAccessor("Threads::Thread_0000::RequestInfo");
        try {
            CHttpRequest request(std::string(line) + "\r\nHost: a\r\n\r\n", view);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const CServerFatalException& e) {
            EXPECT_EQ(kMalformed, e.message) << line;
        }
        EXPECT_EQ(0, view.GetKeyCount()) << line;
        EXPECT_EQ(0, view.GetSectionCount()) << line;
    }
}

TEST_F(HttpRequestTest, HeaderWithoutAnyLineEndIsMalformed)
{
    CHttpRequest request;
    EXPECT_EQ(-1, request.Parse("GET / HTTP/1.1", RequestView()));
    EXPECT_EQ(0, RequestView().GetKeyCount());
}

// --- Header lines ------------------------------------------------------------------------

TEST_F(HttpRequestTest, HeaderLinesAreStoredByNameAsSentWithValuesUnchanged)
{
    const CHttpRequest request = ParseLines({
        "GET / HTTP/1.1",
        "Host: example.jp",
        "NoBlank:ignored",
        "Empty: ",
        "X-Twice: first",
        "X-Twice: second",
        "x-twice: lower",
        "Spaced:  padded ",
        "Nested: a: b",
        " Folded: line",
        "no separator at all",
    });
    const CConfigAccessor options = request.GetHeaderView();
    EXPECT_EQ((std::vector<std::string>{"Host", "X-Twice", "x-twice", "Spaced", "Nested", " Folded"}), Keys(options));
    EXPECT_EQ("example.jp", options.GetString("Host", "-"));
    EXPECT_EQ("second", options.GetString("X-Twice", "-"));
    EXPECT_EQ("lower", options.GetString("x-twice", "-"));
    EXPECT_EQ(" padded ", options.GetString("Spaced", "-"));
    EXPECT_EQ("a: b", options.GetString("Nested", "-"));
    EXPECT_EQ("line", options.GetString(" Folded", "-"));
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

TEST_F(HttpRequestTest, CopiesAddressTheSameNodes)
{
    CHttpRequest copy;
    EXPECT_EQ("absent", copy.GetHeader("Host", "absent"));
    {
        const CHttpRequest request = ParseLines({"GET / HTTP/1.1", "Host: a"});
        copy = request;
    }
    copy.GetHeaderView().SetString("Host", "b");
    EXPECT_EQ("b", RequestView().GetSubAccessor("Options").GetString("Host", "-"));
    EXPECT_EQ("b", copy.GetHeader("HOST"));
}

TEST_F(HttpRequestTest, NulByteOrBareCrMakesTheHeaderMalformed)
{
    const std::string cases[] = {
        std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26),
        std::string("GET /\0x HTTP/1.1\r\n\r\n", 20),
        "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",
        "GET / HTTP/1.1\r\r\n\r\n",
    };
    for (const std::string& header : cases) {
        CConfigClass tree;
        const CConfigAccessor view = tree.GetAccessor("RequestInfo");
        CHttpRequest request;
        EXPECT_EQ(-1, request.Parse(header, view)) << testing::PrintToString(header);
        EXPECT_EQ(0, view.GetKeyCount());
        EXPECT_EQ(0, view.GetSectionCount());
    }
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
        const CHttpRequest request("GET / HTTP/1.1\r\n" + c.header + "\r\n\r\n", view);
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
        {"empty URL", "", "/"},
    };
    for (const Case& c : cases) {
        CConfigClass tree;
        const CHttpRequest request("GET " + c.url + " HTTP/1.1\r\n\r\n", tree.GetAccessor("RequestInfo"));
        EXPECT_EQ(c.url, request.GetUrl()) << c.description;
        EXPECT_EQ(c.object, request.GetObject()) << c.description;
    }
}

TEST_F(HttpRequestTest, QueryIsKeptRawAndDecodedToShiftJis)
{
    const CHttpRequest request = ParseLines({"GET /s?q=%E8%A8%AD%E5%AE%9A&a=b+c HTTP/1.1"});
    EXPECT_EQ("q=%E8%A8%AD%E5%AE%9A&a=b+c", request.GetQuery());
    EXPECT_EQ("q=設定&a=b c", request.GetQueryDecoded());
}

}  // namespace
