#include "zlv/core/Bridge.h"

#include <algorithm>
#include <utility>

namespace zlv::bridge {

namespace {

bool tokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

}  // namespace

std::optional<std::string> siteError(std::string_view site)
{
    if (site.size() > MaxNameLength)
        return "--site is longer than " + std::to_string(MaxNameLength) + " characters";
    if (!isToken(site))
        return "--site needs letters, digits, '-' or '_', not '" + std::string(site) + "'";
    return std::nullopt;
}

std::optional<std::string> prefixError(std::string_view prefix)
{
    if (prefix.size() > MaxNameLength)
        return "--prefix is longer than " + std::to_string(MaxNameLength) + " characters";
    std::string_view rest = prefix;
    for (;;) {
        const auto dot = rest.find('.');
        if (!isToken(rest.substr(0, dot)))
            return "--prefix needs words of letters, digits, '-' or '_' joined by dots, not '" + std::string(prefix) + "'";
        if (dot == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
}

std::string siteSubject(std::string_view prefix, std::string_view site)
{
    return std::string(prefix) + '.' + std::string(site);
}

std::string allSitesSubject(std::string_view prefix) { return std::string(prefix) + ".*"; }

std::optional<std::string> siteOf(std::string_view prefix, std::string_view subject)
{
    if (subject.size() <= prefix.size() + 1 || !subject.starts_with(prefix) || subject[prefix.size()] != '.')
        return std::nullopt;
    const std::string_view site = subject.substr(prefix.size() + 1);
    if (!isToken(site))
        return std::nullopt;
    return std::string(site);
}

UrlList splitUrls(std::string_view text)
{
    UrlList list;
    if (text.empty()) {
        list.error = "--nats needs at least one URL";
        return list;
    }
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view url = text.substr(0, comma);
        if (url.empty()) {
            list.urls.clear();
            list.error = "--nats has an empty URL";
            return list;
        }
        if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
            list.urls.clear();
            list.error = "--nats URL '" + std::string(url) + "' holds blanks or control characters";
            return list;
        }
        list.urls.push_back(url.find("://") == std::string_view::npos ? "nats://" + std::string(url) : std::string(url));
        if (comma == std::string_view::npos)
            return list;
        text.remove_prefix(comma + 1);
    }
}

bool carried(std::string_view line)
{
    if (line.empty() || line.size() > 256)
        return false;
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
        return false;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view key = line.substr(0, colon);
    return key != "PING" && key != "PONG" && key != "ID";
}

bool Backlog::push(std::string line)
{
    if (lines_.size() >= maxLines_ || line.size() > maxBytes_ - bytes_) {
        ++dropped_;
        return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
}

std::optional<std::string> Backlog::pop()
{
    if (lines_.empty())
        return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    bytes_ -= line.size();
    return line;
}

std::uint64_t Backlog::takeDropped() { return std::exchange(dropped_, 0); }

std::string droppedText(std::uint64_t count, std::string_view where)
{
    return "bridge: " + std::to_string(count) + (count == 1 ? " telegram" : " telegrams") + " dropped " + std::string(where);
}

}  // namespace zlv::bridge
