// SPDX-License-Identifier: GPL-3.0-or-later
// relay: the speed-of-light reference for the hub in bench/run. A bare epoll
// line relay on one thread: every complete line a client sends goes to every
// other client, byte for byte; output is gathered and written with one send
// per receiver per loop turn, as the hub does. Accepting and closing cost the
// same however many clients there are. No formats, no log, no names:
// what is left is the work any relay must do, in the kernel and in memory.
// With --to it is also a client of another relay, so that relays chained
// make a path of as many hops as a bridged one (bench/bridge).
//   relay [port]                    (default 50100)
//   relay PORT --to HOST:PORT       also a client of the relay at HOST:PORT
#include "telegram/Telegram.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Client {
    int fd;
    std::string in;   // the start of a line still without its end
    std::string out;  // waiting for this client
    std::size_t outPos = 0;
    std::size_t at = 0;     // its place in the relay's list of clients
    bool queued = false;    // in the list of clients to write this turn
    bool watching = false;  // EPOLLOUT set: the kernel's buffer was full
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "relay: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void raiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

class Relay {
public:
    explicit Relay(int port)
    {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (ep_ < 0 || listener_ < 0)
            fail("socket");
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4096) != 0)
            fail("listen");
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = nullptr;  // the listener
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, listener_, &e);
    }

    void run()
    {
        std::vector<epoll_event> events(1024);
        for (;;) {
            const int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("epoll_wait");
            for (int i = 0; i < n; ++i) {
                auto* c = static_cast<Client*>(events[static_cast<std::size_t>(i)].data.ptr);
                const std::uint32_t ev = events[static_cast<std::size_t>(i)].events;
                if (!c)
                    acceptAll();
                else if (ev & EPOLLOUT)
                    write(c);
                if (c && (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) && clients_.count(c->fd))
                    read(c);
            }
            // One send per receiver for everything queued to it this turn.
            for (Client* c : turn_) {
                c->queued = false;
                if (!c->watching)
                    write(c);
            }
            turn_.clear();
            for (Client* c : dead_)
                delete c;
            dead_.clear();
        }
    }

    // Joins the relay at host:port as one of its clients: what either sends
    // the other passes on.
    void connectTo(const char* host, int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd < 0 || ::inet_pton(AF_INET, host, &a.sin_addr) != 1
            || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fail("connect");
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        add(fd);
    }

private:
    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            add(fd);
        }
    }

    void add(int fd)
    {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto* c = new Client{fd, {}, {}};
        clients_.emplace(fd, c);
        c->at = order_.size();
        order_.push_back(c);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = c;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
    }

    void read(Client* c)
    {
        const ssize_t n = ::recv(c->fd, buffer_, sizeof buffer_, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            drop(c);
            return;
        }
        // Whole lines only: up to and including the last line end.
        const char* p = buffer_;
        const char* end = buffer_ + n;
        const char* last = end;
        while (last != p && last[-1] != '\n' && last[-1] != '\r')
            --last;
        if (last == p) {
            c->in.append(p, end);
            return;
        }
        std::string_view lines(p, static_cast<std::size_t>(last - p));
        std::string joined;
        if (!c->in.empty()) {
            joined = c->in;
            joined.append(lines);
            lines = joined;
            c->in.clear();
        }
        for (Client* r : order_) {
            if (r == c)
                continue;
            r->out.append(lines);
            if (!r->queued) {
                r->queued = true;
                turn_.push_back(r);
            }
        }
        c->in.append(last, end);
    }

    void write(Client* c)
    {
        if (c->outPos == c->out.size())
            return;
        const ssize_t n = ::send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            drop(c);
            return;
        }
        if (n > 0)
            c->outPos += static_cast<std::size_t>(n);
        if (c->outPos == c->out.size()) {
            c->out.clear();
            c->outPos = 0;
        } else if (c->outPos > (1u << 20)) {
            c->out.erase(0, c->outPos);
            c->outPos = 0;
        }
        const bool full = !c->out.empty();
        if (full != c->watching) {
            c->watching = full;
            epoll_event e{};
            e.events = EPOLLIN | (full ? EPOLLOUT : 0u);
            e.data.ptr = c;
            ::epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &e);
        }
    }

    void drop(Client* c)
    {
        if (!clients_.erase(c->fd))
            return;
        ::close(c->fd);
        // The last client takes its place: no relay needs an order among
        // receivers, and a close costs the same with twenty thousand clients.
        order_[c->at] = order_.back();
        order_[c->at]->at = c->at;
        order_.pop_back();
        if (c->queued) {
            for (Client*& t : turn_)
                if (t == c)
                    t = nullptr;
            std::erase(turn_, nullptr);
        }
        dead_.push_back(c);  // events of this turn may still name it
    }

    int ep_ = -1;
    int listener_ = -1;
    std::unordered_map<int, Client*> clients_;
    std::vector<Client*> order_;  // every client, in no particular order
    std::vector<Client*> turn_;   // clients with output queued this turn
    std::vector<Client*> dead_;
    char buffer_[64 * 1024];
};

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    Relay relay(argc > 1 ? std::atoi(argv[1]) : telegram::PortNeuNr);
    if (argc == 4 && std::strcmp(argv[2], "--to") == 0) {
        const char* colon = std::strrchr(argv[3], ':');
        if (!colon) {
            std::fputs("relay: --to wants HOST:PORT\n", stderr);
            return 2;
        }
        relay.connectTo(std::string(argv[3], static_cast<std::size_t>(colon - argv[3])).c_str(), std::atoi(colon + 1));
    }
    relay.run();
}
