// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/HttpResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zlv;
using State = HttpResponseReader::State;

namespace {

// The answer fed in pieces of `piece` bytes, then the connection's end.
HttpResponseReader read(const std::string& answer, std::size_t piece, bool close = true, std::size_t maxBody = 1 << 20)
{
    HttpResponseReader r(maxBody);
    // Feeding stops once the reader is done or has failed, so byte by byte the EXTRA behind a
    // complete body is never handed over, while in one piece the reader itself has to leave it
    // out. The last piece may be shorter, since substr cuts it at the end. `piece` must not be 0,
    // or `at` would not advance.
    for (std::size_t at = 0; at < answer.size() && r.state() != State::Done && r.state() != State::Failed; at += piece)
        r.feed(std::string_view(answer).substr(at, piece));
    // For a body without a length only this call turns Body into Done. With `close` false the
    // caller sees the state the bytes alone lead to. It is also called after Done or Failed, which
    // must then stay as they are.
    if (close)
        r.end();
    return r;
}

TEST(HttpResponseTest, RequestNamesTheHost)
{
    // Connection: close makes the server end the connection after its answer, which is what
    // completes a body that comes without a length.
    EXPECT_EQ(
        httpGetRequest("127.0.0.1", 50180, "/api/status"),
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:50180\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    // An IPv6 address is put in brackets, so that its colons stay apart from the one before the
    // port. The 31 characters are the request line (16) and the Host line (15), each with its CR
    // LF.
    EXPECT_EQ(httpGetRequest("::1", 8, "/").substr(0, 31), "GET / HTTP/1.1\r\nHost: [::1]:8\r\n");
    EXPECT_EQ(httpGetRequest("h", 1, "/api/connections", "T0K"),
              "GET /api/connections HTTP/1.1\r\nHost: h:1\r\nAccept: application/json\r\n"
              "Authorization: Bearer T0K\r\nConnection: close\r\n\r\n");
}

// Each framing, in one piece and byte by byte.
TEST(HttpResponseTest, ReadsEachFraming)
{
    struct Case {
        std::string answer;
        bool needsEnd;  // the body runs to the connection's end
        int status;
        std::string body;
    };
    // The chunked case gives "[1,2]": size 3 with the extension ";x=y" ignored brings "[1,", size
    // 2 brings "2]", size 0 ends the body, and the trailer line X-T is read but not kept. The
    // lower-case content-length shows that header names match in either case and that blanks
    // around the value are dropped.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}", false, 200,
         "{\"a\":1}"},
        {"HTTP/1.1 200 OK\r\ncontent-length:  2 \r\n\r\n[]EXTRA", false, 200, "[]"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found\n", false, 404, "not found\n"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\n[1,\r\n2\r\n2]\r\n0\r\nX-T: 1\r\n\r\n", false,
         200, "[1,2]"},
        {"HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 200, "until the end"},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, 204, ""},
    };
    for (const Case& c : cases) {
        // Single bytes put a break at every position, also between CR and LF and inside a header
        // name, so the reader must keep its place between calls.
        for (const std::size_t piece : {c.answer.size(), std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.answer << " in pieces of " << piece);
            // Without the connection's end, an answer with a length or chunks must already be
            // done, while one that runs to the end must still be waiting in Body.
            const HttpResponseReader open = read(c.answer, piece, false);
            EXPECT_EQ(open.state(), c.needsEnd ? State::Body : State::Done);
            const HttpResponseReader r = read(c.answer, piece);
            ASSERT_EQ(r.state(), State::Done) << r.error();
            EXPECT_EQ(r.status(), c.status);
            EXPECT_EQ(r.body(), c.body);
        }
    }
    EXPECT_EQ(read("HTTP/1.1 404 Not Found\r\n\r\n", 100).reason(), "Not Found");
}

// What a server could send instead: refused with a reason, and nothing kept
// beyond the bounds.
TEST(HttpResponseTest, RefusesWhatIsNoAnswerOrTooLarge)
{
    struct Case {
        std::string answer;
        std::string error;
    };
    // Some sizes are refused on their announcement, before any body arrives: 2097152 is 2 MiB, and
    // chunk size 200001 is hexadecimal for 2097153. Seventeen F digits need 68 bits and do not fit
    // a 64-bit number. In the chunk "1\r\nab" the b stands where CR LF is due. The last case
    // exceeds the limit by a single byte.
    const std::vector<Case> cases = {
        {"", "the connection ended without an answer"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "the connection ended within the answer's header"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "the answer is no HTTP"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "the answer is no HTTP"},
        {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "a line without ':'"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "Content-Length is not a number"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "Content-Length is not a number"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "the connection ended before the answer's end"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "transfer encoding 'gzip' is not known"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "chunk size is not a number"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", "does not end with CR LF"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n",
         "the connection ended before the answer's end"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n", "the answer is larger than 1 MiB"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200001\r\n", "the answer is larger than 1 MiB"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n", "chunk size is not a number"},
        {"HTTP/1.1 200 OK\r\n" + std::string(17 * 1024, 'x'), "header is larger than 16 KiB"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(17 * 1024, '1'),
         "chunk line is larger than 16 KiB"},
        {"HTTP/1.1 200 OK\r\n\r\n" + std::string((1 << 20) + 1, '1'), "the answer is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        // Both sizes are below 16 KiB, so the header and chunk line limits are crossed over
        // several calls and must count what earlier calls brought.
        for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.answer.substr(0, 80) << " in pieces of " << piece);
            const HttpResponseReader r = read(c.answer, piece);
            EXPECT_EQ(r.state(), State::Failed);
            // The expected text is only a part of the message, so it is searched for instead of
            // compared.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
            // Body bytes already received are dropped on failure: with Content-Length 5 and only
            // "ab" sent, body() is empty, so a cut answer cannot pass for a whole one.
            EXPECT_TRUE(r.body().empty());
        }
    }
}

}  // namespace

TEST(HttpRequestTest, PostCarriesItsLengthAndTheTokenWhenGiven)
{
    // Content-Length counts the body's bytes, 7 for {"a":1}, and not the header's.
    EXPECT_EQ(httpPostRequest("127.0.0.1", 50180, "/api/bridge", "{\"a\":1}"),
              "POST /api/bridge HTTP/1.1\r\nHost: 127.0.0.1:50180\r\nContent-Type: application/json\r\n"
              "Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
    // The CR LF on both sides of the searched text proves that the token has a header line of its
    // own.
    EXPECT_NE(httpPostRequest("h", 1, "/", "{}", "T0K").find("\r\nAuthorization: Bearer T0K\r\n"), std::string::npos);
}
