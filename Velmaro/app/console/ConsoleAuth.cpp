// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/console/ConsoleAuth.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro::console {

namespace {

// Loads the login token from disk, keeps the list of open sessions and decides which Host and
// Origin headers are accepted. The session list in Sessions is the only state: open() appends to
// it, valid() prunes and searches it, and neither takes a lock, so calls on one object must not
// overlap. The header checks share one path: hostName() cuts off port and brackets, lower() folds
// the case, and the result is looked up among names that parseHostList() has already put in lower
// case. The time is passed in by the caller in milliseconds; no clock is read here.
constexpr std::size_t MaxTokenFile = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> readTokenFile(const std::string& path, std::string* error)
{
    const auto fail = [&](const std::string& why) -> std::optional<std::string> {
        *error = "--http-token-file " + path + ": " + why;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(std::strerror(errno));
    // The checks look at the open descriptor, not at the path again, so the file examined is the
    // one that is read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close(), which may set errno itself.
        const int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    // The mask covers all six bits of group and others: mode 0600 or 0400 passes, 0640 leaves 040
    // and is refused.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return fail("readable or writable by its group or others (chmod 600 it)");
    }
    std::string text(MaxTokenFile, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    std::string_view token(text);
    // Without a line feed find() gives npos and the whole text is the token. A carriage return
    // before the line feed goes with the trailing blanks.
    token = token.substr(0, token.find('\n'));
    while (!token.empty() && blank(token.front()))
        token.remove_prefix(1);
    while (!token.empty() && blank(token.back()))
        token.remove_suffix(1);
    if (token.empty())
        return fail("holds no token");
    return std::string(token);
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // A difference in length is only noted here; the loop still runs over the longer text, with
    // zeros standing in for the missing bytes.
    unsigned char d = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        d |= static_cast<unsigned char>(x ^ y);
    }
    return d == 0;
}

std::string_view cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        // For "a=1; sid=xy" and the name "sid" the second item loses its leading space and gives
        // "xy". The first match wins, and the result points into `header`, which must outlive it.
        std::string_view item = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!item.empty() && blank(item.front()))
            item.remove_prefix(1);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name) {
            std::string_view value = item.substr(eq + 1);
            while (!value.empty() && blank(value.back()))
                value.remove_suffix(1);
            return value;
        }
    }
    return {};
}

std::string Sessions::open(std::int64_t nowMs)
{
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Without random bytes no session is stored, and the empty identifier returned is one that
        // valid() refuses.
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += Hex[b >> 4];
        id += Hex[b & 15];
    }
    // New sessions go to the back, so the front is the oldest; dropping it first keeps the list
    // within MaxSessions.
    if (sessions_.size() >= MaxSessions)
        sessions_.pop_front();
    sessions_.push_back({id, nowMs});
    return id;
}

bool Sessions::valid(std::string_view id, std::int64_t nowMs)
{
    // Age counts from the login and use does not extend it. A session exactly LifetimeMs old still
    // passes.
    std::erase_if(sessions_, [nowMs](const Session& s) { return nowMs - s.openedMs > LifetimeMs; });
    if (id.empty())
        return false;
    bool found = false;
    // Goes on after a match, so the time taken does not tell where in the list the session lies.
    for (const Session& s : sessions_)
        found |= sameSecret(s.id, id);
    return found;
}

std::optional<std::vector<std::string>> parseHostList(std::string_view text)
{
    std::vector<std::string> names;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        // An empty text or a trailing comma leaves an empty name, so "a,b," is refused as a whole.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
            }))
            return std::nullopt;
        names.push_back(lower(name));
        if (comma == std::string_view::npos)
            return names;
        text.remove_prefix(comma + 1);
    }
}

std::string_view hostName(std::string_view host)
{
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        // In "[::1]:80" the bracket closes at index 4, so three characters from index 1 give
        // "::1".
        return host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    const std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed)
{
    if (host.empty())
        return true;
    const std::string name = lower(hostName(host));
    if (name == "localhost")
        return true;
    unsigned char address[16];
    if (::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1)
        return true;
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed)
{
    if (origin.empty() || origin == "http://" + std::string(host))
        return true;
    std::string_view authority;
    if (origin.starts_with("https://"))
        authority = origin.substr(8);
    else if (origin.starts_with("http://"))
        authority = origin.substr(7);
    else
        return false;
    if (authority.find('/') != std::string_view::npos)
        return false;
    // The port is dropped here, so an allowed name matches on any port, while the page's own
    // origin above must match with its port.
    const std::string name = lower(hostName(authority));
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool isLoopback(const std::string& address)
{
    in_addr a{};
    // ntohl() puts the first octet on top, so every address starting with 127 counts; text that
    // does not parse gives false.
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace velmaro::console
