/*
 * Takes one hub connection through the states in zustand_, from an optional search to the close.
 * The socket and timer slots check the state before they act, because a signal may belong to an
 * attempt already given up. A failed connection attempt either starts pause_ for another try, when
 * `wiederverbinden` is set, or ends in misserfolg(), which stops the timers and the search and
 * emits fehlschlag. Methods change zustand_ before they emit a signal, so a slot that calls back
 * in finds the new state.
 */
#include "zlv/app/Verbindung.h"

#include "telegram/Discovery.h"
#include "telegram/Telegramm.h"
#include "zlv/app/Sicher.h"
#include "zlv/app/Suche.h"
#include "zlv/core/Ausgabe.h"

#include <QTcpSocket>
#include <QTimer>

namespace zlv {

namespace {

constexpr int VerbindeMs = 5000;  // an unreachable host would otherwise take minutes
constexpr int PauseMs = telegram::discovery::StationIntervallMs;
// A single search of 2000 ms thus sends at least the queries at 0 and 1000 ms, so one lost
// datagram need not end it.
constexpr int SuchIntervallEinmalMs = 1000;

// Four significant digits without trailing zeros: 3000 gives "3 s", 2500 gives "2.5 s".
QString Sekundentext(int ms) { return QString::number(ms / 1000.0, 'g', 4) + " s"; }

}  // namespace

Verbindung::Verbindung(Optionen o, QObject* parent)
    : QObject(parent), o_(std::move(o)), tcp_(new QTcpSocket(this)), frist_(new QTimer(this)), pause_(new QTimer(this))
{
    frist_->setSingleShot(true);
    pause_->setSingleShot(true);
    pause_->setInterval(PauseMs);

    connect(tcp_, &QTcpSocket::connected, this, Sicher([this] { aufVerbunden(); }));
    connect(tcp_, &QTcpSocket::errorOccurred, this, Sicher([this](QAbstractSocket::SocketError) { aufFehler(); }));
    connect(tcp_, &QTcpSocket::disconnected, this, Sicher([this] { aufGetrennt(); }));
    connect(tcp_, &QTcpSocket::readyRead, this, Sicher([this] {
                const QByteArray b = tcp_->readAll();
                // The socket is emptied in any state, but bytes that arrive after schliesse() are
                // dropped.
                if (zustand_ == Zustand::Verbunden && !b.isEmpty())
                    emit daten(b);
            }));
    // One timer serves both deadlines, and the state tells which one ran out.
    connect(frist_, &QTimer::timeout, this, Sicher([this] {
                if (zustand_ == Zustand::Suchen) {
                    suchfrist();
                } else if (zustand_ == Zustand::Verbinden) {
                    tcp_->abort();
                    zustand_ = Zustand::Pause;  // keeps the abort's own signals out
                    const QString text = "cannot connect to " + gegenstelle() + ": timed out";
                    if (o_.wiederverbinden) {
                        emit meldung(text + "; trying again in " + Sekundentext(PauseMs));
                        pause_->start();
                    } else {
                        misserfolg(ExitVerbindung, text);
                    }
                }
            }));
    connect(pause_, &QTimer::timeout, this, Sicher([this] {
                if (zustand_ != Zustand::Pause)
                    return;
                if (o_.ziel)
                    verbinde(QString::fromStdString(o_.ziel->host), o_.port);
                else
                    suchen();
            }));
}

void Verbindung::start()
{
    if (o_.ziel)
        verbinde(QString::fromStdString(o_.ziel->host), o_.port);
    else
        suchen();
}

bool Verbindung::istVerbunden() const { return zustand_ == Zustand::Verbunden; }

void Verbindung::sende(std::string_view bytes)
{
    // Bytes given while there is no connection are dropped without notice, not kept for the next
    // one.
    if (zustand_ == Zustand::Verbunden)
        tcp_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

qint64 Verbindung::ungesendet() const { return tcp_->bytesToWrite(); }

QString Verbindung::gegenstelle() const { return host_ + ':' + QString::number(port_); }

void Verbindung::schliesse()
{
    frist_->stop();
    pause_->stop();
    if (suche_)
        suche_->stopp();
    if (zustand_ == Zustand::Verbunden) {
        // With nothing queued the socket can disconnect inside the next call, and aufGetrennt()
        // would report a lost connection if the state were still Verbunden.
        zustand_ = Zustand::Schliessen;
        tcp_->disconnectFromHost();  // writes what is queued first
        return;
    }
    zustand_ = Zustand::Ruhe;
    tcp_->abort();
    // Emitted from the event loop, so that geschlossen does not reach the caller while it is still
    // inside schliesse().
    QTimer::singleShot(0, this, Sicher([this] { emit geschlossen(); }));
}

void Verbindung::suchen()
{
    zustand_ = Zustand::Suchen;
    // Created on the first search and reused after that; connecting again on each search would
    // handle every reply several times.
    if (!suche_) {
        suche_ = new Suche(o_.wiederverbinden ? telegram::discovery::StationIntervallMs : SuchIntervallEinmalMs, this);
        connect(suche_, &Suche::antwort, this, Sicher([this](const QHostAddress& absender, long port) {
                    if (zustand_ != Zustand::Suchen)
                        return;
                    // The reply names the new-format port; the old one is fixed.
                    const bool alt = o_.format == telegram::Format::Alt;
                    // For the old format a reply naming port 0 is still good, as its port is not
                    // used. For the new format it is noted and the search goes on.
                    if (!alt && !telegram::discovery::IstPort(port)) {
                        unbrauchbar(absender.toString(), port);
                        return;
                    }
                    suche_->stopp();
                    frist_->stop();
                    verbinde(absender.toString(), alt ? telegram::PortAltNr : static_cast<quint16>(port));
                }));
        connect(suche_, &Suche::sendefehler, this, Sicher([this](const QString& grund) {
                    // A single search stays silent here, and suchfrist() puts the reason into its
                    // final message.
                    if (o_.wiederverbinden)
                        emit meldung("search failed: " + grund);
                }));
    }
    QString fehler;
    if (!suche_->start(&fehler)) {
        misserfolg(ExitVerbindung, "cannot search for a hub: " + fehler);
        return;
    }
    // With `wiederverbinden` the search has no deadline and runs until a usable reply comes or
    // schliesse() is called.
    if (!o_.wiederverbinden)
        frist_->start(o_.suchMs);
}

void Verbindung::unbrauchbar(const QString& adresse, long port)
{
    // A hub answers every query; one note per hub and port is enough.
    const QString antwort = adresse + ':' + QString::number(port);
    if (unbrauchbar_.contains(antwort))
        return;
    // The set is not cleared between searches, so the note appears once in the life of this
    // object. suchfrist() also reads it to tell "no hub" from a hub with an unusable port.
    unbrauchbar_.insert(antwort);
    emit meldung("ignoring the hub at " + adresse + ": its reply names port " + QString::number(port) +
                 ", which cannot be connected to");
}

void Verbindung::suchfrist()
{
    // Nothing went out: there was no search to answer.
    if (suche_->gesendet() == 0) {
        misserfolg(ExitVerbindung, "cannot search for a hub: the query could not be sent: " + suche_->letzterFehler());
        return;
    }
    const QString wer = unbrauchbar_.isEmpty() ? QStringLiteral("no hub") : QStringLiteral("no hub with a usable port");
    QString text = wer + " answered within " + Sekundentext(o_.suchMs);
    // Some queries did go out, so this failure is only added to the text and the code stays
    // ExitNichts.
    if (!suche_->letzterFehler().isEmpty())
        text += " (a query could not be sent: " + suche_->letzterFehler() + ")";
    misserfolg(ExitNichts, text);
}

void Verbindung::verbinde(const QString& host, quint16 port)
{
    zustand_ = Zustand::Verbinden;
    host_ = host;
    port_ = port;
    // Ends what is left of an earlier attempt, since connectToHost() needs an unconnected socket.
    // The state is already Verbinden, so aufGetrennt() ignores a disconnect caused here.
    tcp_->abort();
    // Started before connectToHost(), so that aufFehler() can stop it even if the error is
    // reported inside that call.
    frist_->start(VerbindeMs);
    tcp_->connectToHost(host, port);
}

void Verbindung::aufVerbunden()
{
    if (zustand_ != Zustand::Verbinden)
        return;
    frist_->stop();
    // Must come before sende(), which drops bytes in any other state. The announcement is queued
    // before verbunden is emitted, so it precedes anything a slot sends.
    zustand_ = Zustand::Verbunden;
    tcp_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Turns off Nagle's algorithm, so short lines are not held back to be joined with later ones.
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (o_.kennung)
        sende(KennungZeile(o_.format, *o_.kennung));
    emit verbunden();
}

void Verbindung::aufFehler()
{
    if (zustand_ != Zustand::Verbinden)
        return;  // a connected socket's end comes through disconnected
    frist_->stop();
    // The text is built while the socket still holds the error of this attempt, before abort().
    const QString text = "cannot connect to " + gegenstelle() + ": " + tcp_->errorString();
    zustand_ = Zustand::Pause;
    tcp_->abort();
    if (o_.wiederverbinden) {
        emit meldung(text + "; trying again in " + Sekundentext(PauseMs));
        pause_->start();
    } else {
        misserfolg(ExitVerbindung, text);
    }
}

void Verbindung::aufGetrennt()
{
    if (zustand_ == Zustand::Schliessen) {
        zustand_ = Zustand::Ruhe;
        emit geschlossen();
        return;
    }
    if (zustand_ != Zustand::Verbunden)
        return;
    const QString grund =
        tcp_->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the hub") : tcp_->errorString();
    // The pause starts before getrennt is emitted, so a slot that answers with schliesse() can
    // still stop it.
    if (o_.wiederverbinden) {
        zustand_ = Zustand::Pause;
        pause_->start();
    } else {
        zustand_ = Zustand::Ruhe;
    }
    emit getrennt(grund);
}

void Verbindung::misserfolg(int code, const QString& text)
{
    zustand_ = Zustand::Ruhe;
    frist_->stop();
    pause_->stop();
    if (suche_)
        suche_->stopp();
    emit fehlschlag(code, text);
}

}  // namespace zlv
