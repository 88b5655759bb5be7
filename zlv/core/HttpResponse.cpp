// SPDX-License-Identifier: GPL-3.0-or-later
#include "zlv/core/HttpResponse.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zlv {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string httpGetRequest(std::string_view host, std::uint16_t port, std::string_view path, std::string_view token)
{
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: "::1" and 8080 give "Host: [::1]:8080".
    const bool v6 = host.find(':') != std::string_view::npos;
    std::string r = "GET " + std::string(path) + " HTTP/1.1\r\nHost: ";
    r += v6 ? "[" + std::string(host) + "]" : std::string(host);
    r += ':' + std::to_string(port) + "\r\nAccept: application/json\r\n";
    if (!token.empty())
        r += "Authorization: Bearer " + std::string(token) + "\r\n";
    // Asking the server to close matters for an answer without a stated length: the connection's
    // end is then what completes it.
    r += "Connection: close\r\n\r\n";
    return r;
}

std::string httpPostRequest(std::string_view host, std::uint16_t port, std::string_view path, std::string_view json,
                            std::string_view token)
{
    const bool v6 = host.find(':') != std::string_view::npos;
    std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: ";
    r += v6 ? "[" + std::string(host) + "]" : std::string(host);
    r += ':' + std::to_string(port) + "\r\nContent-Type: application/json\r\nContent-Length: ";
    // The length counts the bytes of json exactly as they are appended below, with nothing added
    // behind them.
    r += std::to_string(json.size()) + "\r\n";
    if (!token.empty())
        r += "Authorization: Bearer " + std::string(token) + "\r\n";
    r += "Connection: close\r\n\r\n";
    r += json;
    return r;
}

// Drops the partial body so that nobody takes it for an answer; status and reason stay if they
// were already read. Returning the state lets callers fail in one statement.
HttpResponseReader::State HttpResponseReader::fail(std::string why)
{
    error_ = std::move(why);
    body_.clear();
    buffer_.clear();
    return state_ = State::Failed;
}

// Bytes may be cut anywhere between calls. After Done or Failed further bytes are ignored.
HttpResponseReader::State HttpResponseReader::feed(std::string_view bytes)
{
    if (state_ == State::Head) {
        buffer_.append(bytes);
        // The whole buffer is searched each time, since the blank line may be split between two
        // calls.
        const auto end = buffer_.find("\r\n\r\n");
        if ((end == std::string::npos && buffer_.size() > MaxHead) || (end != std::string::npos && end > MaxHead))
            return fail("the answer's header is larger than 16 KiB");
        if (end == std::string::npos)
            return state_;
        // What came behind the header belongs to the body.
        const std::string rest = buffer_.substr(end + 4);
        // rest is a copy, so cutting and clearing buffer_ cannot touch it. The clearing must come
        // before take(), which reuses buffer_ for chunked data and would otherwise read the header
        // as a chunk size.
        buffer_.resize(end);
        if (readHead() != State::Body)
            return state_;
        buffer_.clear();
        return take(rest);
    }
    if (state_ == State::Body)
        return take(bytes);
    return state_;
}

HttpResponseReader::State HttpResponseReader::readHead()
{
    std::string_view head = buffer_;
    const auto lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    // "HTTP/1.1 200 OK"
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
        return fail("the answer is no HTTP");
    // "HTTP/1.1 " fills positions 0 to 8, so the code is at 9 to 11; the minimum of 12 characters
    // guarantees it is there.
    const std::string_view code = statusLine.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })
        || (statusLine.size() > 12 && statusLine[12] != ' '))
        return fail("the answer is no HTTP");
    status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // substr throws when it starts behind the end, so a line that stops after the code starts at
    // 12 instead of 13 and gives an empty reason.
    reason_ = std::string(trimmed(statusLine.substr(std::min<std::size_t>(13, statusLine.size()))));
    bool haveLength = false;
    while (!head.empty()) {
        const auto e = head.find("\r\n");
        const std::string_view line = head.substr(0, e);
        head = e == std::string_view::npos ? std::string_view() : head.substr(e + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return fail("the answer's header has a line without ':'");
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            if (lower(value) != "chunked")
                return fail("the answer's transfer encoding '" + std::string(value) + "' is not known");
            framing_ = Framing::Chunked;
        } else if (name == "content-length") {
            std::uint64_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The number must use up the whole value, so "12x" fails. A repeated Content-Length is
            // accepted only if it equals the first, which left_ still holds.
            if (value.empty() || ec != std::errc() || p != value.data() + value.size() || (haveLength && n != left_))
                return fail("the answer's Content-Length is not a number");
            haveLength = true;
            left_ = n;
        }
    }
    // Chunked wins over Content-Length in whichever order they came. The left_ set by an ignored
    // length does no harm, as the first chunk size overwrites it.
    if (framing_ != Framing::Chunked && haveLength) {
        framing_ = Framing::Length;
        if (left_ > maxBody_)
            return fail("the answer is larger than " + std::to_string(maxBody_ / (1024 * 1024)) + " MiB");
        // No body byte need ever arrive, so the answer has to be finished here.
        if (left_ == 0)
            return state_ = State::Done;
    }
    return state_ = State::Body;
}

HttpResponseReader::State HttpResponseReader::take(std::string_view bytes)
{
    if (framing_ == Framing::Chunked) {
        buffer_.append(bytes);
        return readBody();
    }
    if (framing_ == Framing::Length) {
        // Bytes beyond the stated length are dropped.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        body_.append(bytes.substr(0, n));
        left_ -= n;
        return state_ = left_ == 0 ? State::Done : State::Body;
    }
    if (body_.size() + bytes.size() > maxBody_)
        return fail("the answer is larger than " + std::to_string(maxBody_ / (1024 * 1024)) + " MiB");
    body_.append(bytes);
    return state_;
}

// Works through as much of buffer_ as is complete. "4\r\nabcd\r\n0\r\n\r\n" runs Size (left_ 4),
// Data ("abcd"), DataEnd (the CR LF), Size (0), then Trailer, whose empty line gives Done.
HttpResponseReader::State HttpResponseReader::readBody()
{
    // Counts the bytes used up; they are erased together at the end, and an unfinished line stays
    // for the next call.
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(at);
        if (chunk_ == Chunk::Data) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
            body_.append(rest.substr(0, n));
            left_ -= n;
            at += n;
            if (left_ > 0)
                break;
            chunk_ = Chunk::DataEnd;
            continue;
        }
        const auto e = rest.find("\r\n");
        if (e == std::string_view::npos) {
            if (rest.size() > MaxHead)
                return fail("the answer's chunk line is larger than 16 KiB");
            break;
        }
        const std::string_view line = rest.substr(0, e);
        at += e + 2;
        if (chunk_ == Chunk::DataEnd) {
            if (!line.empty())
                return fail("the answer's chunk does not end with CR LF");
            chunk_ = Chunk::Size;
        } else if (chunk_ == Chunk::Trailer) {
            // Trailer fields are skipped unread.
            if (line.empty()) {
                buffer_.clear();
                return state_ = State::Done;
            }
        } else {
            // Anything behind ';' is a chunk extension and is ignored. The size is hexadecimal:
            // "1a" means 26 bytes.
            const std::string_view size = trimmed(line.substr(0, line.find(';')));
            std::uint64_t n = 0;
            const auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
            if (size.empty() || ec != std::errc() || p != size.data() + size.size())
                return fail("the answer's chunk size is not a number");
            // Compares with the room left rather than adding, since body size plus a huge n could
            // overflow. With a limit of 100 and 90 bytes read, 10 passes and 11 fails.
            if (n > maxBody_ - std::min(body_.size(), maxBody_))
                return fail("the answer is larger than " + std::to_string(maxBody_ / (1024 * 1024)) + " MiB");
            left_ = n;
            chunk_ = n == 0 ? Chunk::Trailer : Chunk::Data;
        }
    }
    buffer_.erase(0, at);
    return state_;
}

HttpResponseReader::State HttpResponseReader::end()
{
    if (state_ == State::Done || state_ == State::Failed)
        return state_;
    if (state_ == State::Head)
        return fail(buffer_.empty() ? "the connection ended without an answer"
                                    : "the connection ended within the answer's header");
    // Still being in Body means bytes of the stated length, or the closing chunk and its empty
    // line, are missing. Only a body without either framing is completed by the connection's end.
    if (framing_ != Framing::ToEnd)
        return fail("the connection ended before the answer's end");
    return state_ = State::Done;
}

}  // namespace zlv
