// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bytes of one HTTP/1.1 GET and the reading of its answer, for the
// commands that ask the hub's console (status, clients). Pure: no Qt, no I/O;
// zlv/app/HttpGet.cpp moves the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zlv {

// "GET PATH HTTP/1.1", Host, Accept JSON, Connection: close.
std::string httpGetRequest(std::string_view host, std::uint16_t port, std::string_view path,
                           std::string_view token = {});
// "POST PATH HTTP/1.1" with a JSON body of its stated length, and the
// bearer token when there is one (never empty then).
std::string httpPostRequest(std::string_view host, std::uint16_t port, std::string_view path, std::string_view json,
                            std::string_view token = {});

// Reads an answer as its bytes arrive: the status line, the header, and a
// body sized by Content-Length, sent in chunks, or ended by the connection's
// end. The header is bounded to 16 KiB, the body to `maxBody`.
class HttpResponseReader {
public:
    enum class State { Head, Body, Done, Failed };
    static constexpr std::size_t MaxHead = 16 * 1024;

    explicit HttpResponseReader(std::size_t maxBody)
        : maxBody_(maxBody)
    {
    }

    State feed(std::string_view bytes);
    // The connection ended: the body is complete only when it runs to the end.
    State end();

    State state() const { return state_; }
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& body() const { return body_; }
    // Why the answer cannot be read (State::Failed).
    const std::string& error() const { return error_; }

private:
    enum class Framing { ToEnd, Length, Chunked };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    State fail(std::string why);
    State readHead();
    State readBody();
    State take(std::string_view bytes);

    std::size_t maxBody_;
    State state_ = State::Head;
    std::string buffer_;  // head, or a chunked body's unread part
    int status_ = 0;
    std::string reason_;
    std::string body_;
    std::string error_;
    Framing framing_ = Framing::ToEnd;
    std::uint64_t left_ = 0;  // of Content-Length or of the current chunk
    Chunk chunk_ = Chunk::Size;
};

}  // namespace zlv
