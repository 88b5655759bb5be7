// SPDX-License-Identifier: GPL-3.0-or-later
// The console in-process: its server thread answers while the bus thread
// (this test's) is blocked, /healthz tells a stalled loop, the login and the
// accepted names hold.
#include "Velmaro/app/console/Console.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmaro;
using namespace velmaro::console;
using namespace std::chrono_literals;

namespace {

// Runs a whole Console against a real Hub and talks to it over loopback sockets. The test's thread
// plays the bus thread: its Qt loop turns only inside turnLoop and the processEvents calls, and
// stands still while request() waits for its answer. A test therefore chooses whether the bus side
// is alive when a request arrives. Each test listens on port 0, lets the system pick a free port
// and reads it back with port(), so that runs do not collide.
struct ZeroClock final : Clock {
    std::int64_t nowMs() const override { return 0; }
};

// Status 0 stands for no usable answer: connecting failed, or no complete HTTP/1.1 head arrived.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// One request on its own connection; the whole answer.
Reply request(std::uint16_t port, const std::string& path, const std::string& headers = "Host: 127.0.0.1\r\n")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Five seconds without data end the receive loop, so a server that stays silent fails the test
    // instead of hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Reply r;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    // `headers` must end each of its lines with CRLF, the last one too. Connection: close has the
    // server end the connection after the answer, which is what ends the loop below.
    const std::string req = "GET " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return r;
    // The code follows the 9 characters of "HTTP/1.1 ".
    r.status = std::stoi(all.substr(9, 3));
    // Keeps the CRLF of the last header, so a search for a full header line, with CRLF on both
    // sides, works wherever the header stands.
    r.head = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    return r;
}

// Lets the bus side work for about `d`. Without it, timers and events of this thread wait, however
// long the test sleeps.
void turnLoop(std::chrono::milliseconds d)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < d.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class ConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives, and it is not deleted here.
        static int argc = 1;
        static char name[] = "velmaro_console_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    ConsoleLog log;
    ZeroClock clock;
    // Must stay below log and clock: members are built in this order and destroyed in reverse, so
    // the hub does not outlive what it is given.
    Hub hub{log, clock};
    DuplicateHubWatch watch;
};

std::string privateFile(const std::string& name, const std::string& text)
{
    const auto path = (std::filesystem::temp_directory_path() / name).string();
    std::remove(path.c_str());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
}

}  // namespace

TEST_F(ConsoleTest, HealthTellsAStalledLoopAndTheBusPorts)
{
    Console c(hub, watch, log);
    std::string problem;
    // The function refers to `problem` itself, so the test can change the reported state later by
    // assigning to it.
    c.setHealth([&] { return problem; });
    HttpOption o;
    o.port = 0;
    QString error;
    ASSERT_TRUE(c.listen(o, &error)) << error.toStdString();
    // Gives the bus loop some turns first, so that the healthy answer below rests on a loop that
    // has just run.
    turnLoop(300ms);
    Reply r = request(c.port(), "/healthz");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"status\":\"ok\"}");

    // The bus thread blocked: the console answers all the same, and says so.
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(request(c.port(), "/api/status").status, 200);
    r = request(c.port(), "/healthz");
    EXPECT_EQ(r.status, 503);
    // Only the start is compared, as the time that follows varies from run to run.
    EXPECT_EQ(r.body.rfind("{\"status\":\"unavailable\",\"reason\":\"the bus loop has not turned for ", 0), 0u)
        << r.body;

    problem = "port 50100 not bound";
    // The turns also end the stall from before, so that the reason given is the port and not the
    // loop.
    turnLoop(300ms);
    r = request(c.port(), "/healthz");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{\"status\":\"unavailable\",\"reason\":\"port 50100 not bound\"}");

    problem.clear();
    // A hub on standby counts as healthy: 200, with its role in place of "ok".
    c.setRole([] { return std::string("standby"); });
    turnLoop(300ms);
    r = request(c.port(), "/healthz");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"status\":\"standby\"}");
}

TEST_F(ConsoleTest, OffLoopbackOnlyWithATokenOrWhenTold)
{
    Console c(hub, watch, log);
    HttpOption o;
    o.address = "0.0.0.0";
    o.port = 0;
    QString error;
    // Without a token file or the explicit permission, listen() refuses this address, and its
    // message must name both ways out.
    EXPECT_FALSE(c.listen(o, &error));
    EXPECT_NE(error.toStdString().find("--http-token-file"), std::string::npos) << error.toStdString();
    EXPECT_NE(error.toStdString().find("--http-insecure"), std::string::npos) << error.toStdString();

    const auto path = privateFile("velmaro-console-test-open", "x\n");
    ::chmod(path.c_str(), 0644);
    HttpOption t;
    t.port = 0;
    t.tokenFile = path;
    // A token file that others can read makes listen() fail; the console does not start without a
    // login instead.
    EXPECT_FALSE(c.listen(t, &error));
    EXPECT_NE(error.toStdString().find("group or others"), std::string::npos) << error.toStdString();
    std::remove(path.c_str());
}

TEST_F(ConsoleTest, TokenSessionsAndNames)
{
    const std::string token = "0123456789abcdef-token";
    // The newline is not part of the token: the bearer header below has none and is accepted.
    const auto path = privateFile("velmaro-console-test-token", token + "\n");
    Console c(hub, watch, log);
    HttpOption o;
    o.port = 0;
    o.tokenFile = path;
    o.allowedHosts = {"hub.example.org"};
    QString error;
    ASSERT_TRUE(c.listen(o, &error)) << error.toStdString();
    const std::uint16_t port = c.port();
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string bearer = host + "Authorization: Bearer " + token + "\r\n";

    // Without a login the API answers 401 and the page redirects to /login, while the login page,
    // its script and /healthz stay open. The last row shows that the right token does not make up
    // for a Host that is not allowed: 403.
    struct Case {
        const char* path;
        std::string headers;
        int status;
    } cases[] = {
        {"/api/status", host, 401},
        {"/api/status", host + "Authorization: Bearer wrong\r\n", 401},
        {"/api/status", bearer, 200},
        {"/metrics", bearer, 200},
        {"/", host, 302},
        {"/login", host, 200},
        {"/login.js", host, 200},
        {"/healthz", host, 200},
        {"/login/session", host + "Authorization: Bearer nope\r\n", 401},
        {"/api/status", "Host: hub.example.org\r\nAuthorization: Bearer " + token + "\r\n", 200},
        {"/api/status", "Host: evil.example.org\r\nAuthorization: Bearer " + token + "\r\n", 403},
    };
    for (const Case& k : cases) {
        const Reply r = request(port, k.path, k.headers);
        EXPECT_EQ(r.status, k.status) << k.path << " " << k.headers;
        // Neither head nor body may repeat the token, whether the request was accepted or not.
        EXPECT_EQ(r.head.find(token), std::string::npos);
        EXPECT_EQ(r.body.find(token), std::string::npos);
    }
    EXPECT_NE(request(port, "/", host).head.find("\r\nLocation: /login\r\n"), std::string::npos);

    // The login page's request: a session cookie, HttpOnly and SameSite=Strict.
    const Reply login = request(port, "/login/session", bearer);
    EXPECT_EQ(login.status, 204);
    const auto at = login.head.find("Set-Cookie: velmaro_session=");
    ASSERT_NE(at, std::string::npos) << login.head;
    // Takes the header's value: it starts after the 12 characters of "Set-Cookie: " and runs to
    // the end of that line.
    const std::string cookie = login.head.substr(at + 12, login.head.find("\r\n", at) - at - 12);
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    // Name and value up to the first semicolon, which is the part a browser sends back; the
    // attributes stay behind.
    const std::string session = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(request(port, "/api/status", host + "Cookie: " + session + "\r\n").status, 200);
    EXPECT_EQ(request(port, "/", host + "Cookie: " + session + "\r\n").status, 200);
    EXPECT_EQ(request(port, "/api/status", host + "Cookie: velmaro_session=0000\r\n").status, 401);

    // The live stream: the session, and the origin of an allowed name.
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // No session is stopped by the check that precedes the path, with 401. A wrong origin gets
    // past that with its session and is then turned away by the stream's own check, which answers
    // 404.
    struct Live {
        std::string headers;
        int status;
    } lives[] = {
        {"Host: hub.example.org\r\nOrigin: https://hub.example.org\r\n" + upgrade, 401},
        {"Host: hub.example.org\r\nOrigin: https://hub.example.org\r\nCookie: " + session + "\r\n" + upgrade, 101},
        {"Host: hub.example.org\r\nOrigin: https://evil.example.org\r\nCookie: " + session + "\r\n" + upgrade, 404},
    };
    for (const Live& l : lives) {
        // A 101 keeps the connection: read only the head.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string req = "GET /api/live HTTP/1.1\r\n" + l.headers + "\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[13] = {};
        // MSG_WAITALL waits for all 12 bytes of "HTTP/1.1 101" even if they arrive in pieces; the
        // thirteenth byte of the buffer stays zero.
        ASSERT_EQ(::recv(fd, buf, 12, MSG_WAITALL), 12);
        EXPECT_EQ(std::string(buf + 9, 3), std::to_string(l.status)) << l.headers;
        ::close(fd);
    }
    std::remove(path.c_str());
}

// What the API says is the hub as it was when the request came, not as at
// the last periodic snapshot.
TEST_F(ConsoleTest, TheStateAsTheRequestCame)
{
    Console c(hub, watch, log);
    HttpOption o;
    o.port = 0;
    QString error;
    ASSERT_TRUE(c.listen(o, &error)) << error.toStdString();
    turnLoop(200ms);
    for (int i = 0; i < 5; ++i) {
        // A new client in each round, right before the request, so an answer from an older
        // snapshot would lack its port.
        hub.accept(telegram::Format::New, "127.0.0.1", static_cast<std::uint16_t>(4000 + i));
        Reply r;
        std::atomic<bool> done{false};
        // The request needs a thread of its own: this one has to keep its loop turning, so that
        // the bus side can supply the current state while request() blocks.
        std::thread asking([&] {
            r = request(c.port(), "/api/clients");
            done = true;
        });
        QElapsedTimer t;
        t.start();
        // `done` is atomic because both threads use it. The limit keeps a lost answer from looping
        // forever; the socket's own timeout then lets the join return.
        while (!done && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Reading `r` is allowed only after this, as the other thread writes to it until it ends.
        asking.join();
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\"port\":" + std::to_string(4000 + i)), std::string::npos) << i << r.body;
    }
}
