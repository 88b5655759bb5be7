#pragma once
// The hub proper, with no socket and no window: client connections, framing,
// the protocol log text, the ordered client rows, translation and routing.
// Adapters feed it socket events and carry out what it asks for through
// `Transport`; everything runs on one thread.
#include "telegram/Framer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// One accepted connection: the framing state plus what the hub keeps per client.
struct TInternerClient : telegram::Rahmen {
    std::int64_t VerbundenSeit = 0;  // accept time, ms since the epoch (UTC; shown in local time)
    bool IstNeu = false;             // accepted on the new-format port
    std::string Kuerzel;
    std::string LangName;

    std::string PeerAddr;    // dotted IPv4
    std::uint16_t PeerPort = 0;
    std::string Schluessel;  // PeerAddr + ":" + port: row text and first log field

    // Ended (closed, reset or aborted) but not yet released: still listed, sends are dropped.
    bool Beendet = false;
    // Nothing more goes out (sending failed for good, or ended): sends are dropped.
    // Reading goes on until the connection ends.
    bool AusgangZu = false;
    void* handle = nullptr;  // the adapter's object for this connection

    // Bytes queued for the peer; Ausgang[AusgangPos..] is still unsent.
    std::string Ausgang;
    std::size_t AusgangPos = 0;
    std::size_t wartend() const { return Ausgang.size() - AusgangPos; }
    // The adapter wrote n bytes of the queue.
    void geschrieben(std::size_t n);
};

// What the core asks of the socket layer.
class Transport {
public:
    virtual ~Transport() = default;
    // c's send queue went from empty to non-empty; write it out soon.
    virtual void ausgabeWartet(TInternerClient& c) = 0;
    // Called by Hub::SendStr only, at most once per connection, when bytes for
    // c would take its queue past MaxAusgang. SendStr has already called
    // Hub::ClientBeendet(c), so the adapter must not; it closes the socket with
    // a reset and calls Hub::ClientDisconnect(c) in a later event. SendStr
    // logs the failure after this returns.
    virtual void abbrechen(TInternerClient& c) = 0;
};

// Receives every protocol log line, in order.
class ProtokollSenke {
public:
    virtual ~ProtokollSenke() = default;
    virtual void Protokoll(std::string_view zeile) = 0;
};

// Observes the client rows (a window's list model, or nothing when headless).
class ZeilenBeobachter {
public:
    virtual ~ZeilenBeobachter() = default;
    virtual void vorEinfuegen(int index) = 0;
    virtual void nachEinfuegen() = 0;
    virtual void vorEntfernen(int index) = 0;
    virtual void nachEntfernen() = 0;
    virtual void neuZeichnen() = 0;  // names or shown line ends changed
};

// Wall clock, injectable for tests: ms since the epoch (UTC).
class Uhr {
public:
    virtual ~Uhr() = default;
    virtual std::int64_t jetztMs() const = 0;
};

struct ClientZeile {
    std::string text;          // the connection key
    TInternerClient* client;   // not owned
};

class Hub {
public:
    // A receiver whose unsent bytes pass this is aborted, like slow
    // subscribers in common pub/sub brokers.
    static constexpr std::size_t MaxAusgang = 32u * 1024 * 1024;
    // The most room a queue gets. Above MaxAusgang, so that near the limit
    // dropping the sent part frees megabytes at a time, not a few bytes.
    static constexpr std::size_t MaxAusgangPlatz = MaxAusgang + MaxAusgang / 4;

    Hub(Transport& transport, ProtokollSenke& log, const Uhr& uhr);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void setBeobachter(ZeilenBeobachter* b) { beobachter_ = b; }

    // Accept: creates the client (owned by the hub), adds its row, logs the connect.
    TInternerClient& ClientConnect(telegram::Format format, std::string peerAddr, std::uint16_t peerPort,
                                   void* handle = nullptr);
    // Received bytes: framing, log lines, routing.
    void ClientDataAvailable(TInternerClient& c, std::string_view bytes);
    // The connection has ended; it stays listed until ClientDisconnect.
    void ClientBeendet(TInternerClient& c) noexcept;
    // Sending to c failed for good: its queue and later sends are dropped, but
    // what c sent is still framed until the adapter reports the end.
    void AusgangBeendet(TInternerClient& c) noexcept;
    // Release: removes the row, logs the end with its duration, frees c.
    void ClientDisconnect(TInternerClient& c);
    // A failure of a connection outside its data event; the caller aborts it.
    void ClientBgException(std::string_view klasse, std::string_view meldung);
    // A listener failure; the listener stays open.
    void ServerBgException(std::string_view klasse, std::string_view meldung);

    int SucheClient(std::string_view key) const;

    // Translation and fan-out of one complete telegram from `quelle`.
    void Vermittle(TInternerClient& quelle, bool neu, std::string_view telegramm);

    // Queues bytes for c; dropped once AusgangZu is set. Bytes that would take
    // c's queue past MaxAusgang are dropped instead, and c is ended, aborted
    // through Transport::abbrechen and the failure logged.
    void SendStr(TInternerClient& c, std::string_view bytes);

    const std::vector<ClientZeile>& zeilen() const { return zeilen_; }
    const std::vector<TInternerClient*>& clientsAlt() const { return alt_; }
    const std::vector<TInternerClient*>& clientsNeu() const { return neu_; }
    std::size_t anzahl() const { return alt_.size() + neu_.size(); }

private:
    void TelegrammFertig(TInternerClient& c, std::string_view t);
    void Ausnahme(std::string_view vorsatz, std::string_view klasse, std::string_view meldung);
    void AusgangWachsen(TInternerClient& c, std::size_t mehr);
    void SetzeNamen(TInternerClient& c, std::string_view kurz, std::string_view lang);
    void Protokoll(std::string_view zeile) { log_.Protokoll(zeile); }
    void neuZeichnen();

    Transport& transport_;
    ProtokollSenke& log_;
    const Uhr& uhr_;
    ZeilenBeobachter* beobachter_ = nullptr;
    std::vector<TInternerClient*> alt_;
    std::vector<TInternerClient*> neu_;
    std::vector<ClientZeile> zeilen_;
    std::string zeile_;   // reused buffer for log lines
    std::string textNeu_; // reused buffers for the two forms of a telegram
    std::string textAlt_;
    std::string altT_;    // an old-format telegram filled to 20 characters
};

// "hh:nn:ss" of a duration in ms, whole days dropped, fractions cut off.
std::string Dauer(std::int64_t ms);

// Appends a log line for a terminal or file: bytes 0-31 become \xHH, all
// others are copied unchanged, then "\n".
void ZeileFuerAusgabe(std::string& aus, std::string_view zeile);

}  // namespace velmaro
