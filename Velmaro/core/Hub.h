// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub proper, with no socket and no window: client connections, framing,
// the protocol log text, the ordered client rows, translation and routing,
// and every client's outgoing queue.
//
// The socket layer names clients by the ids `accept` hands out. It feeds in
// what happened (bytes, an end, a failed send), takes out what to write
// (`takeWritable`, `waiting`, `written`) and what the core decided about a
// connection (`takeCutOff`). The core never calls into the socket layer, so
// nothing runs re-entrantly; everything runs on one thread.
#include "Velmaro/core/ClientRows.h"
#include "Velmaro/core/LogText.h"
#include "Velmaro/core/OutputQueue.h"
#include "Velmaro/core/Routing.h"
#include "telegram/Framer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmaro {

// Names one client for as long as the hub knows it; never reused.
using ClientId = std::uint64_t;

// Traffic of one client.
struct ClientCounters {
    std::uint64_t telegramsIn = 0;   // complete telegrams framed from its bytes
    std::uint64_t telegramsOut = 0;  // telegrams queued for it (fan-out and answers)
    std::uint64_t bytesIn = 0;       // bytes received from it
    std::uint64_t bytesOut = 0;      // bytes written to it
};

// Traffic of the whole hub since it started. Every line (telegram) framed
// from a client counts in exactly one of the *In counters.
struct HubCounters {
    std::uint64_t telegramsIn = 0;    // ZLV and clock telegrams of both formats: what is passed on
    std::uint64_t idLinesIn = 0;      // identification telegrams ("ID:" lines and old-format ones)
    std::uint64_t pingLinesIn = 0;    // "PING:" lines
    std::uint64_t otherLinesIn = 0;   // new-format lines with another key or without a colon
    std::uint64_t deliveriesOut = 0;  // telegrams queued for receivers: one per receiver of a telegram
    std::uint64_t pongLinesOut = 0;   // answers to "PING:" lines queued
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t slowConsumerCuts = 0;  // receivers cut off at OutputQueue::MaxWaiting
};

// Why a connection ended, as far as the hub or its socket layer knows.
enum class EndReason : std::uint8_t {
    Unknown,
    ClosedByClient,    // the peer closed it
    Reset,             // the peer reset it
    Error,             // another socket error
    SlowConsumer,      // cut off with too much waiting for it
    SpareSteppedBack,  // this hub stepped back as a spare and ended its clients
    HubStopping,
};
// "closed_by_client", "reset", ...: the names the console shows.
std::string_view endReasonName(EndReason r);

// One connection after its end.
struct ClosedConnection {
    std::string peerAddr;
    std::uint16_t peerPort = 0;
    bool IstNeu = false;
    std::string Kuerzel;
    std::string LangName;
    std::int64_t VerbundenSeit = 0;
    std::int64_t closedMs = 0;
    ClientCounters counters;
    EndReason reason = EndReason::Unknown;
    std::size_t cutAtBytes = 0;  // bytes waiting when cut off as a slow consumer
};

// One accepted connection. Owned and written by the Hub; others read it.
struct TInternerClient {
    ClientId id = 0;
    std::int64_t VerbundenSeit = 0;  // accept time, ms since the epoch (UTC; shown in local time)
    bool IstNeu = false;             // accepted on the new-format port
    std::string Kuerzel;
    std::string LangName;
    bool namesHoldBar = false;   // a "|" in Kuerzel or LangName
    std::uint32_t namesSet = 0;  // how often SetzeNamen has set them: who keeps a copy sees when it is old

    std::string peerAddr;  // dotted IPv4
    std::uint16_t peerPort = 0;
    std::string key;  // peerAddr + ":" + port: row text and first log field

    telegram::Framer framer;
    // The line ends the client list shows: ZeilenEnde as it stood when the
    // latest telegram began.
    std::string ZeilenEndeAnzeige;

    OutputQueue queue;
    ClientCounters counters;

    // Ended (closed, reset or cut off) but not yet released: still listed, sends are dropped.
    bool ended = false;
    // Nothing more goes out (sending failed for good, or ended). Reading goes
    // on until the connection ends.
    bool outputClosed = false;
    // The first reason given for its end.
    EndReason endReason = EndReason::Unknown;
    std::size_t cutAtBytes = 0;

    std::size_t listAt = 0;  // its place in the hub's list of its format
    // Key|LangName|Kuerzel|, as its log lines begin, and escaped for the text
    // log: built when they change, not per telegram.
    std::string logLinePart;
    std::string logClientPart;

    telegram::Format format() const { return IstNeu ? telegram::Format::New : telegram::Format::Old; }
};

// Receives every protocol log line, in order.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Protokoll(std::string_view line) = 0;
    // A telegram line of a client whose names hold a "|"; text outputs must
    // tell it from the field separators. Lines of other clients, the usual
    // case, come through Protokoll alone and cost nothing extra.
    virtual void logWithNameFields(std::string_view line, const NameFields&) { Protokoll(line); }
    // A telegram line, key|LangName|Kuerzel|telegram, in two parts: the
    // client's part `clientPart` (key|LangName|Kuerzel|) and the telegram.
    // `escapedClientPart` is the client's part as text outputs write it
    // (escapedClientPart in LogText.h). Both parts are built when the client's
    // names change, so nobody assembles the line per telegram unless it
    // needs it whole, and a text output escapes only the telegram. `names` is
    // set when the names hold a "|". Other sinks take the line.
    virtual void logTelegram(std::string_view clientPart, std::string_view telegram, std::string_view escapedClientPart,
                             const NameFields* names)
    {
        (void)escapedClientPart;
        line_.assign(clientPart).append(telegram);
        if (names)
            logWithNameFields(line_, *names);
        else
            Protokoll(line_);
    }

private:
    std::string line_;  // reused for the lines assembled here
};

// Observes the client rows (a window's list model, or nothing when headless).
class RowObserver {
public:
    virtual ~RowObserver() = default;
    virtual void beforeInsert(int index) = 0;
    virtual void afterInsert() = 0;
    virtual void beforeRemove(int index) = 0;
    virtual void afterRemove() = 0;
    virtual void repaint() = 0;  // names or shown line ends changed
};

// Sees every telegram the hub logs and every connect and end: the board and
// the archive. Called inside the delivery; must not throw and must not call
// back into the hub.
class TelegramObserver {
public:
    virtual ~TelegramObserver() = default;
    // After the telegram's log line and its translation `r`, before it goes
    // out: the names are still those of the log line.
    virtual void telegram(const TInternerClient& source, std::string_view text, const Routing& r) noexcept = 0;
    virtual void connected(const TInternerClient& client) noexcept = 0;
    virtual void disconnected(const TInternerClient& client) noexcept = 0;
    // After the telegrams of one read: what was gathered for them can go.
    virtual void endOfRead() noexcept {}
};

// Wall clock, injectable for tests: ms since the epoch (UTC).
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
};

// The machine's wall clock.
class SystemClock final : public Clock {
public:
    std::int64_t nowMs() const override;
};

// The clients of one format in accept order. A release leaves a gap that a
// later one closes, together with all the others, once the gaps outnumber
// the clients: releasing costs the same with twenty thousand connections.
class ClientList {
public:
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // Room for n more, grown by doubling, so that the next n push_backs cannot fail.
    void reserve(std::size_t more);
    void push_back(TInternerClient* c);
    void erase(TInternerClient* c);
    // Calls f for each client in accept order; f must not change the list.
    template <class F>
    void forEach(F&& f) const
    {
        for (TInternerClient* c : items_)
            if (c)
                f(*c);
    }
    std::vector<ClientId> ids() const;

private:
    std::vector<TInternerClient*> items_;  // null where a client was released
    std::size_t live_ = 0;
};

class Hub {
public:
    Hub(LogSink& log, const Clock& clock);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void setRowObserver(RowObserver* o) { observer_ = o; }
    // One at most; null for none, which costs a pointer test per telegram.
    void setTelegramObserver(TelegramObserver* o) { telegramObserver_ = o; }

    // --- Events from the socket layer ---

    // Accept: creates the client, adds its row, logs the connect.
    ClientId accept(telegram::Format format, std::string peerAddr, std::uint16_t peerPort);
    // Received bytes: framing, log lines, routing. Unknown or ended ids are ignored.
    void dataAvailable(ClientId id, std::string_view bytes);
    // The connection has ended; it stays listed until release.
    void ended(ClientId id, EndReason why = EndReason::Unknown) noexcept;
    // Sending failed for good: the queue and later sends are dropped, but what
    // the client sends is still framed until the socket layer reports the end.
    void outputFailed(ClientId id) noexcept;
    // Removes the row, logs the end with its duration, forgets the client.
    void release(ClientId id);
    // The same as the hub stops, without the log line: the program's end
    // shows no disconnect lines, but the client is remembered among the
    // closed and its end reaches the telegram observer (the archive).
    void releaseAtStop(ClientId id);
    // A failure of a connection outside its data event; the caller aborts it.
    void ClientBgException(std::string_view className, std::string_view message);
    // A listener failure; the listener stays open.
    void ServerBgException(std::string_view className, std::string_view message);

    // --- Output, for the socket layer ---

    // Moves into `out` (replacing its contents) the clients whose queue went
    // from empty to non-empty since the last call, in that order.
    void takeWritable(std::vector<ClientId>& out);
    // Moves into `out` the clients the core has cut off since the last call
    // (more than OutputQueue::MaxWaiting waiting). They are ended already; the
    // socket layer closes each with a reset and releases it in a later event.
    void takeCutOff(std::vector<ClientId>& out);
    bool hasWritable() const { return !writable_.empty(); }
    bool hasCutOff() const { return !cutOff_.empty(); }
    // The bytes waiting for a client; empty for unknown ids.
    std::string_view waiting(ClientId id) const;
    // n bytes of waiting(id) went out.
    void written(ClientId id, std::size_t n);

    // --- Operations of the hub ---

    int SucheClient(std::string_view key) const;

    // --- Reading ---

    // Null for ids not (or no longer) known.
    const TInternerClient* client(ClientId id) const;
    const ClientRows& rows() const { return rows_; }
    // Connections of each format in accept order.
    std::vector<ClientId> clientsOld() const { return old_.ids(); }
    std::vector<ClientId> clientsNew() const { return new_.ids(); }
    std::size_t clientCount() const { return old_.size() + new_.size(); }
    const HubCounters& counters() const { return counters_; }
    // The last MaxClosed connections released, oldest first, and how many
    // were released in all.
    static constexpr std::size_t MaxClosed = 1000;
    const std::deque<ClosedConnection>& closed() const { return closed_; }
    std::uint64_t closedTotal() const { return closedTotal_; }

    // What a "PING:Rolle?" gets (RoleQuery), with its line end; empty (the
    // start): "PONG:", as for any PING.
    void setRoleAnswer(std::string_view line) { roleAnswer_.assign(line); }

private:
    TInternerClient* find(ClientId id) const;
    void addRow(TInternerClient& c);
    // `lineEnd` views the byte that ended the telegram in the bytes read, or is empty.
    void TelegrammFertig(TInternerClient& c, std::string_view t, std::string_view lineEnd);
    void lineEndsBeforeTelegram(TInternerClient& c, std::string_view lineEnds);
    // `asCame`: the bytes read that equal r.TextNeu, when there are such.
    void carryOut(TInternerClient& source, const Routing& r, std::string_view asCame);
    // The fan-out of one delivery is gathered per format and appended to
    // each receiver's queue once (see Hub.cpp).
    struct Batch {
        // What it holds: `bytes`, then the bytes read from spanBegin to spanEnd.
        std::string bytes;
        const char* spanBegin = nullptr;
        const char* spanEnd = nullptr;
        std::uint64_t telegrams = 0;
        std::size_t room = 0;  // bytes it may hold before a receiver could pass the limit
        bool receivers = false;
    };
    void fanOut(const TInternerClient& source, const std::string& text, Batch& batch, const ClientList& list,
                std::string_view asCame = {});
    void startBatches(const TInternerClient& source);
    void measureRoom(Batch& batch, const ClientList& list) const;
    void flushBatches();
    // After each delivery: the batches go out, nothing stays for the next call.
    void endDelivery();
    void flushBatch(Batch& batch, const ClientList& list);
    // Queues bytes for a client; dropped once its output is closed. Bytes
    // that would take the queue past OutputQueue::MaxWaiting are dropped
    // instead, the client is cut off and the failure logged.
    void SendStr(TInternerClient& c, std::string_view bytes, bool answer = false);
    void cutOff(TInternerClient& c);
    void endClient(TInternerClient& c, EndReason why = EndReason::Unknown) noexcept;
    void remember(const TInternerClient& c) noexcept;
    void releaseClient(ClientId id, bool logged);
    void closeOutput(TInternerClient& c) noexcept;
    void SetzeNamen(TInternerClient& c, std::string_view shortName, std::string_view longName);
    void failure(std::string_view prefix, std::string_view className, std::string_view message);
    void Protokoll(std::string_view line) { log_.Protokoll(line); }
    void repaint();

    LogSink& log_;
    const Clock& clock_;
    RowObserver* observer_ = nullptr;
    TelegramObserver* telegramObserver_ = nullptr;
    ClientId lastId_ = 0;
    // Owns the clients; the lists below and the rows refer to them.
    std::unordered_map<ClientId, std::unique_ptr<TInternerClient>> byId_;
    ClientList old_;
    ClientList new_;
    ClientRows rows_;
    std::vector<ClientId> writable_;
    std::vector<ClientId> cutOff_;
    HubCounters counters_;
    std::deque<ClosedConnection> closed_;
    std::uint64_t closedTotal_ = 0;
    Routing routing_;                               // reused for every telegram
    const TInternerClient* batchSource_ = nullptr;  // whose telegrams the batches hold
    Batch batchNew_;
    Batch batchOld_;
    std::string_view reading_;  // the bytes of the read being framed
    std::string roleAnswer_;
};

// "hh:nn:ss" of a duration in ms, whole days dropped, fractions cut off.
std::string formatDuration(std::int64_t ms);

}  // namespace velmaro
