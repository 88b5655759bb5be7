#pragma once
// One TCP connection to a hub, in one format, found by broadcast when no host
// is given. Announces itself after connecting when asked. With `wiederverbinden`
// it behaves like a station: when the connection fails or ends it searches or
// connects again every 3000 ms, forever. Without, the first failure is final.
//
//   Suchen --reply--> Verbinden --ok--> Verbunden --end--> Pause --> Suchen | Verbinden
//                          \--fail--> Pause (or fehlschlag)
#include "zlv/core/Argumente.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QTcpSocket;
class QTimer;

namespace zlv {

class Suche;

class Verbindung : public QObject {
    Q_OBJECT
public:
    struct Optionen {
        std::optional<Ziel> ziel;  // none: broadcast search
        std::uint16_t port = 0;    // port for `ziel`
        telegram::Format format = telegram::Format::Neu;
        std::optional<std::string> kennung;
        bool wiederverbinden = false;
        int suchMs = 2000;  // without wiederverbinden: how long to search
    };

    explicit Verbindung(Optionen o, QObject* parent = nullptr);

    void start();
    bool istVerbunden() const;
    void sende(std::string_view bytes);
    qint64 ungesendet() const;
    // Ends the connection once everything queued is written; `geschlossen` follows.
    void schliesse();
    QString gegenstelle() const;  // "address:port"

signals:
    void verbunden();
    void daten(const QByteArray& bytes);
    // The connection ended (not by schliesse). With wiederverbinden a new attempt follows.
    void getrennt(const QString& grund);
    void geschlossen();
    // Status for stderr: reconnect attempts, replies that name no usable port.
    void meldung(const QString& text);
    // Without wiederverbinden: no hub found (ExitNichts), or no connection or
    // no query sent (ExitVerbindung).
    void fehlschlag(int code, const QString& text);

private:
    enum class Zustand { Ruhe, Suchen, Verbinden, Verbunden, Pause, Schliessen };

    void suchen();
    void suchfrist();
    void unbrauchbar(const QString& adresse, long port);
    void verbinde(const QString& host, quint16 port);
    void aufVerbunden();
    void aufFehler();
    void aufGetrennt();
    void misserfolg(int code, const QString& text);

    Optionen o_;
    Zustand zustand_ = Zustand::Ruhe;
    QTcpSocket* tcp_;
    Suche* suche_ = nullptr;
    QTimer* frist_;   // search deadline, connect timeout
    QTimer* pause_;   // before the next attempt
    QString host_;
    quint16 port_ = 0;
    QSet<QString> unbrauchbar_;  // "address:port" of replies naming no usable port
};

}  // namespace zlv
