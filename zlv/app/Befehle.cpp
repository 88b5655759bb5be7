/*
 * Carries out discover, listen, record, send, ping and replay, each as an object built by
 * MacheKommando. Its start() hooks up signals and goes back to the event loop; from then on Suche
 * or Verbindung signals and timers drive it until ende() asks the loop to quit. The first call of
 * ende() fixes the exit code, and callbacks that may still run afterwards test beendet(). Results
 * go to stdout or the record file, errors and status to stderr, so the output stays usable in a
 * pipe.
 */
#include "zlv/app/Befehle.h"

#include "telegram/Telegramm.h"
#include "zlv/app/Sicher.h"
#include "zlv/app/Suche.h"
#include "zlv/app/Verbindung.h"
#include "zlv/core/Aufnahme.h"
#include "zlv/core/Ausgabe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unistd.h>

namespace zlv {

void Drucke(std::string_view zeile)
{
    // A string_view need not end in a zero byte, so the length is passed along instead of using
    // puts.
    std::fwrite(zeile.data(), 1, zeile.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The first exit code wins. QCoreApplication::exit only asks the loop to stop, so the caller's
// code runs on after it and must return by itself.
void Kommando::ende(int code)
{
    if (beendet_)
        return;
    beendet_ = true;
    QCoreApplication::exit(code);
}

// The check comes before the output, so a failure that follows a regular end neither prints a
// message nor changes the exit code.
void Kommando::fehler(int code, const QString& text)
{
    if (beendet_)
        return;
    std::fprintf(stderr, "zlv: %s\n", text.toLocal8Bit().constData());
    ende(code);
}

// Stays silent once the command has ended, so that late connection signals add nothing after the
// final message.
void Kommando::status(const QString& text)
{
    if (!a_.leise && !beendet_)
        std::fprintf(stderr, "zlv: %s\n", text.toLocal8Bit().constData());
}

namespace {

QString FormatText(telegram::Format f) { return f == telegram::Format::Alt ? "old format" : "new format"; }

Verbindung::Optionen VerbindungsOptionen(const Aufruf& a, telegram::Format f, bool wiederverbinden)
{
    Verbindung::Optionen o;
    o.ziel = a.ziel;
    o.format = f;
    // ZielPort reads the format from the call, so it gets a copy carrying the format really used.
    // Ping and replay pass one that may differ from a.format.
    Aufruf mitFormat = a;
    mitFormat.format = f;
    o.port = ZielPort(mitFormat);
    o.kennung = a.kennung;
    o.wiederverbinden = wiederverbinden;
    o.suchMs = a.suchMs;
    return o;
}

// --- discover ----------------------------------------------------------------

class Entdecken : public Kommando {
public:
    using Kommando::Kommando;

    void start() override
    {
        suche_ = new Suche(1000, this);
        // Every reply counts, whatever port it names; the port is shown as read.
        connect(suche_, &Suche::antwort, this, Sicher([this](const QHostAddress& absender, long port) {
                    // Address and port together form the key: repeated replies are printed once,
                    // but one host naming two ports gives two lines.
                    const QString eintrag = absender.toString() + ':' + QString::number(port);
                    if (beendet() || gesehen_.contains(eintrag))
                        return;
                    gesehen_.insert(eintrag);
                    Drucke(eintrag.toStdString());
                }));
        // This local variable hides the method of the same name, which is why the call below is
        // written Kommando::fehler.
        QString fehler;
        if (!suche_->start(&fehler)) {
            Kommando::fehler(ExitVerbindung, "cannot search for hubs: " + fehler);
            return;
        }
        // The search runs its full time even after a reply, since further hubs may still answer.
        QTimer::singleShot(a_.suchMs, this, Sicher([this] { fertig(); }));
    }
    void unterbrochen() override
    {
        if (suche_)
            fertig();
        else
            ende(ExitNichts);  // interrupted before the search began
    }

private:
    // Picks the exit code in order of weight. One hub found is a success even if some query
    // failed; no query sent at all is a connection error; queries sent without a reply end with
    // ExitNichts.
    void fertig()
    {
        if (!gesehen_.isEmpty()) {
            ende(ExitOk);
            return;
        }
        if (suche_->gesendet() == 0) {
            fehler(ExitVerbindung, "cannot search for hubs: the query could not be sent: " + suche_->letzterFehler());
            return;
        }
        // Four significant digits without trailing zeros: 2500 ms is shown as "2.5 s", 1000 ms as
        // "1 s".
        QString text = "no hub answered within " + QString::number(a_.suchMs / 1000.0, 'g', 4) + " s";
        if (!suche_->letzterFehler().isEmpty())
            text += " (a query could not be sent: " + suche_->letzterFehler() + ")";
        fehler(ExitNichts, text);
    }

    Suche* suche_ = nullptr;
    // The printed "address:port" entries. It doubles as the success flag, because fertig() only
    // asks whether it is empty.
    QSet<QString> gesehen_;
};

// --- listen, record ------------------------------------------------------------

class Mitschnitt : public Kommando {
public:
    Mitschnitt(const Aufruf& a, QObject* parent) : Kommando(a, parent) {}
    ~Mitschnitt() override
    {
        // stdout is not opened here and so must not be closed here; only a file from fopen belongs
        // to this object.
        if (datei_ && datei_ != stdout)
            std::fclose(datei_);
    }

    void start() override
    {
        if (a_.befehl == Befehl::Record) {
            // The file is opened before the connection is set up, so a bad path ends the command
            // without touching the hub.
            datei_ = a_.datei == "-" ? stdout : std::fopen(a_.datei.c_str(), "wb");
            if (!datei_) {
                fehler(ExitDatei, QString::fromStdString("cannot write " + a_.datei + ": " + std::strerror(errno)));
                return;
            }
            // The header has to be in the file before the first entry. On failure schreibe() has
            // already reported the error and ended the command.
            if (!schreibe(AufnahmeKopf))
                return;
        }
        // The last argument asks for reconnecting, which is wanted unless the user chose a single
        // connection.
        verbindung_ = new Verbindung(VerbindungsOptionen(a_, a_.format, !a_.einmal), this);
        connect(verbindung_, &Verbindung::verbunden, this, Sicher([this] {
                    // A new connection starts a new stream. Without the reset, half a telegram
                    // from the old connection could be joined to the first bytes of the new one.
                    rahmen_.reset();
                    status("connected to " + verbindung_->gegenstelle() + " (" + FormatText(a_.format) + ")");
                }));
        connect(verbindung_, &Verbindung::daten, this, Sicher([this](const QByteArray& b) { empfange(b); }));
        connect(verbindung_, &Verbindung::getrennt, this, Sicher([this](const QString& grund) {
                    // Raw mode still holds a piece without a line end at this point. It is printed
                    // now, before the status line and before ende() would make rohesStueck()
                    // discard it.
                    if (a_.roh)
                        roh_.rest([this](std::string_view s) { rohesStueck(s); });
                    if (a_.einmal) {
                        status("connection to " + verbindung_->gegenstelle() + " ended: " + grund);
                        ende(ExitOk);
                    } else {
                        status("connection to " + verbindung_->gegenstelle() + " ended: " + grund + "; reconnecting");
                    }
                }));
        connect(verbindung_, &Verbindung::meldung, this, Sicher([this](const QString& t) { status(t); }));
        connect(verbindung_, &Verbindung::fehlschlag, this,
                Sicher([this](int code, const QString& text) { fehler(code, text); }));
        verbindung_->start();
    }
    // Stopping by signal is the normal way to finish listening or recording, hence ExitOk instead
    // of the base class's ExitUnterbrochen.
    void unterbrochen() override
    {
        if (a_.roh)
            roh_.rest([this](std::string_view s) { rohesStueck(s); });
        ende(ExitOk);
    }

private:
    void empfange(const QByteArray& b)
    {
        // The view points into the QByteArray and is good only during this call. What has to live
        // longer is copied, as telegramm() does for the record line.
        const std::string_view bytes(b.constData(), static_cast<std::size_t>(b.size()));
        if (a_.roh) {
            roh_.schiebe(bytes, [this](std::string_view s) { rohesStueck(s); });
            return;
        }
        rahmen_.feed(a_.format, bytes, [this](std::string_view t, std::string_view) { telegramm(t); });
    }

    void rohesStueck(std::string_view s)
    {
        // One block of data can hold more pieces than are still wanted. With a count of 2 and five
        // pieces in the block, the last three end here.
        if (beendet() || gestoppt_)
            return;
        Drucke(Jetzt() + ' ' + Maskiere(s));
        gezaehlt();
    }

    void telegramm(std::string_view t)
    {
        if (beendet() || gestoppt_)
            return;
        if (a_.befehl == Befehl::Listen) {
            Drucke(Jetzt() + ' ' + Beschreibe(a_.format, t));
        } else {
            // The clock starts with the first telegram, not with the connection, so the recording
            // begins near 0 ms and a replay does not repeat the wait before it.
            if (!uhr_.isValid())
                uhr_.start();
            // A telegram that could not be written is not counted; schreibe() has already ended
            // the command.
            if (!schreibe(AufnahmeZeile({uhr_.elapsed(), a_.format, std::string(t)})))
                return;
        }
        gezaehlt();
    }

    void gezaehlt()
    {
        // Without a count the test stops at a_.anzahl and nothing is counted. With a count of 3,
        // the third telegram raises anzahl_ to 3, sets gestoppt_ and closes; the exit follows only
        // when geschlossen arrives.
        if (a_.anzahl && ++anzahl_ >= *a_.anzahl) {
            // Leave only once the hub has seen a clean end, not mid-stream.
            gestoppt_ = true;
            connect(verbindung_, &Verbindung::geschlossen, this, Sicher([this] { ende(ExitOk); }));
            verbindung_->schliesse();
        }
    }

    bool schreibe(std::string_view text)
    {
        if (gestoppt_)
            return false;
        // Flushing after each text brings a write error such as a full disk to light at once, and
        // leaves the file complete up to the last telegram.
        if (std::fwrite(text.data(), 1, text.size(), datei_) != text.size() || std::fflush(datei_) != 0) {
            fehler(ExitDatei, QString::fromStdString("cannot write " + a_.datei + ": " + std::strerror(errno)));
            return false;
        }
        return true;
    }

    static std::string Jetzt()
    {
        const QTime t = QTime::currentTime();
        return Uhrzeit(t.hour(), t.minute(), t.second(), t.msec());
    }

    Verbindung* verbindung_ = nullptr;
    telegram::Framer rahmen_;
    Zerleger roh_;
    std::FILE* datei_ = nullptr;
    // Time base of the recording. It measures elapsed time, so changing the system clock does not
    // distort the offsets, unlike the wall clock time of Jetzt().
    QElapsedTimer uhr_;
    long anzahl_ = 0;
    // Set when the count is reached: from then until the connection is closed, nothing more is
    // printed or written.
    bool gestoppt_ = false;
};

// --- send --------------------------------------------------------------------

class Senden : public Kommando {
public:
    using Kommando::Kommando;

    void start() override
    {
        // No reconnecting: after a break it would be unclear which lines the hub had received, so
        // a lost connection is an error.
        verbindung_ = new Verbindung(VerbindungsOptionen(a_, a_.format, false), this);
        connect(verbindung_, &Verbindung::verbunden, this, Sicher([this] {
                    if (!a_.ausEingabe) {
                        // The program does not exit here. It waits for geschlossen, because ending
                        // the loop straight after sende() could lose bytes still waiting to go
                        // out.
                        verbindung_->sende(SendeZeile(a_.format, a_.typ, a_.zugNr, a_.adresse));
                        verbindung_->schliesse();
                        return;
                    }
                    // Standard input is watched only once the connection stands, so no line is
                    // taken from it before there is a hub to send it to.
                    leser_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
                    connect(leser_, &QSocketNotifier::activated, this, Sicher([this] { lies(); }));
                }));
        connect(verbindung_, &Verbindung::geschlossen, this, Sicher([this] { ende(ExitOk); }));
        connect(verbindung_, &Verbindung::getrennt, this, Sicher([this](const QString& grund) {
                    fehler(ExitVerbindung, "connection to " + verbindung_->gegenstelle() + " lost: " + grund);
                }));
        connect(verbindung_, &Verbindung::meldung, this, Sicher([this](const QString& t) { status(t); }));
        connect(verbindung_, &Verbindung::fehlschlag, this,
                Sicher([this](int code, const QString& text) { fehler(code, text); }));
        verbindung_->start();
    }

private:
    void lies()
    {
        char puffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, puffer, sizeof puffer);
        if (n < 0) {
            // Nothing is lost in these two cases, since the notifier reports again as soon as
            // input is there.
            if (errno == EINTR || errno == EAGAIN)
                return;
            // A descriptor in error or at its end keeps counting as readable, so the notifier
            // would fire without pause if it stayed on.
            leser_->setEnabled(false);
            fehler(ExitDatei, QString("cannot read standard input: ") + std::strerror(errno));
            return;
        }
        auto zeile = [this](std::string_view stueck) {
            // A line longer than the splitter's limit goes out once, cut; the hub keeps less anyway.
            const bool ganz = stueck.ends_with('\n');
            // Decides by the piece before. If a long line arrives as "aaa", "bbb" and "cc\n",
            // "aaa" is sent and sets the flag, "bbb" is skipped, and "cc\n" is skipped too but
            // clears the flag for the next line.
            if (!ueberspringen_)
                verbindung_->sende(EingabeZeile(a_.format, OhneZeilenEnde(stueck)));
            ueberspringen_ = !ganz;
        };
        if (n == 0) {
            leser_->setEnabled(false);
            // The last line may lack a line end. It has to be sent before the connection is told
            // to close.
            zerleger_.rest(zeile);
            verbindung_->schliesse();
            return;
        }
        zerleger_.schiebe(std::string_view(puffer, static_cast<std::size_t>(n)), zeile);
    }

    Verbindung* verbindung_ = nullptr;
    QSocketNotifier* leser_ = nullptr;
    Zerleger zerleger_;
    // Kept as a member because the pieces of one long line can come from several reads.
    bool ueberspringen_ = false;
};

// --- ping --------------------------------------------------------------------

class Pingen : public Kommando {
public:
    using Kommando::Kommando;

    void start() override
    {
        gesamt_ = a_.anzahl.value_or(4);
        verbindung_ = new Verbindung(VerbindungsOptionen(a_, telegram::Format::Neu, false), this);
        takt_ = new QTimer(this);
        takt_->setInterval(a_.intervallMs);
        connect(takt_, &QTimer::timeout, this, Sicher([this] { ping(); }));
        // Runs after the last PING and gives late answers time to arrive before the result is
        // drawn up.
        nachlauf_ = new QTimer(this);
        nachlauf_->setSingleShot(true);
        connect(nachlauf_, &QTimer::timeout, this, Sicher([this] { fertig(); }));

        connect(verbindung_, &Verbindung::verbunden, this, Sicher([this] {
                    // The timer starts before the first ping() on purpose. With a total of 1,
                    // ping() stops it again at once; started afterwards, it would go on sending.
                    takt_->start();
                    ping();
                }));
        connect(verbindung_, &Verbindung::daten, this, Sicher([this](const QByteArray& b) {
                    rahmen_.feed(telegram::Format::Neu,
                                 std::string_view(b.constData(), static_cast<std::size_t>(b.size())),
                                 [this](std::string_view z, std::string_view) {
                                     // The hub's other lines also arrive on this connection and
                                     // are passed over.
                                     if (IstPong(z))
                                         pong();
                                 });
                }));
        connect(verbindung_, &Verbindung::getrennt, this, Sicher([this](const QString& grund) {
                    // The statistics must come first, because fehler() ends the command and
                    // statistik() prints nothing after that.
                    statistik();
                    fehler(ExitVerbindung, "connection to " + verbindung_->gegenstelle() + " lost: " + grund);
                }));
        connect(verbindung_, &Verbindung::meldung, this, Sicher([this](const QString& t) { status(t); }));
        connect(verbindung_, &Verbindung::fehlschlag, this,
                Sicher([this](int code, const QString& text) { fehler(code, text); }));
        uhr_.start();
        verbindung_->start();
    }
    void unterbrochen() override { fertig(); }

private:
    void ping()
    {
        ++gesendet_;
        // The time is taken before sending, so the result includes the work of handing the line
        // over.
        offen_.push_back({gesendet_, uhr_.nsecsElapsed()});
        verbindung_->sende(PingZeile(gesendet_));
        // The last PING stops the beat and starts the wait. If all answers come earlier, pong()
        // finishes without waiting for it.
        if (gesendet_ >= gesamt_) {
            takt_->stop();
            nachlauf_->start(a_.nachlaufMs);
        }
    }

    void pong()
    {
        if (offen_.empty() || beendet())
            return;  // PONGs come back in order, one per PING
        const auto [nummer, ab] = offen_.front();
        offen_.pop_front();
        // Nanoseconds to milliseconds: 1500000 ns give 1.500 ms.
        const double ms = static_cast<double>(uhr_.nsecsElapsed() - ab) / 1e6;
        ++empfangen_;
        summe_ += ms;
        // min_ starts at 0, which no later time could undercut, so the first answer sets it
        // outright. max_ can start at 0, as times are not negative.
        min_ = empfangen_ == 1 ? ms : std::min(min_, ms);
        max_ = std::max(max_, ms);
        char zeile[160];
        std::snprintf(zeile, sizeof zeile, "PONG from %s: seq=%ld time=%.3f ms",
                      verbindung_->gegenstelle().toLocal8Bit().constData(), nummer, ms);
        Drucke(zeile);
        if (empfangen_ >= gesamt_)
            fertig();
    }

    void statistik()
    {
        // The test for 0 also protects the percentage below from a division by zero.
        if (beendet() || gesendet_ == 0)
            return;
        Drucke("--- " + verbindung_->gegenstelle().toStdString() + " ping statistics ---");
        char zeile[160];
        // The loss is a whole number rounded down: 3 sent and 2 received give 1 * 100 / 3 = 33%.
        std::snprintf(zeile, sizeof zeile, "%ld sent, %ld received, %ld%% lost", gesendet_, empfangen_,
                      (gesendet_ - empfangen_) * 100 / gesendet_);
        Drucke(zeile);
        if (empfangen_ > 0) {
            std::snprintf(zeile, sizeof zeile, "rtt min/avg/max = %.3f/%.3f/%.3f ms", min_, summe_ / empfangen_, max_);
            Drucke(zeile);
        }
    }

    void fertig()
    {
        if (beendet())
            return;
        takt_->stop();
        nachlauf_->stop();
        if (!verbindung_->istVerbunden()) {
            ende(ExitUnterbrochen);  // interrupted before the connection stood
            return;
        }
        statistik();
        // A single answer is enough for success; losses show only in the statistics.
        if (empfangen_ > 0)
            ende(ExitOk);
        else
            fehler(ExitNichts, "no answer from " + verbindung_->gegenstelle());
    }

    Verbindung* verbindung_ = nullptr;
    QTimer* takt_ = nullptr;
    QTimer* nachlauf_ = nullptr;
    QElapsedTimer uhr_;
    telegram::Framer rahmen_;
    // Number and send time of each PING without an answer, oldest in front. A PONG is matched by
    // this order alone, not by anything in its text.
    std::deque<std::pair<long, qint64>> offen_;
    long gesamt_ = 4, gesendet_ = 0, empfangen_ = 0;
    double summe_ = 0, min_ = 0, max_ = 0;
};

// --- replay ------------------------------------------------------------------

class Abspielen : public Kommando {
public:
    using Kommando::Kommando;

    void start() override
    {
        std::string inhalt;
        if (!liesDatei(inhalt))
            return;
        Aufnahme aufnahme = LeseAufnahme(inhalt);
        // The whole recording is read and checked before a connection is made, so a damaged file
        // does not lead to half a replay.
        if (!aufnahme.fehler.empty()) {
            fehler(ExitDatei, QString::fromStdString(a_.datei + ": " + aufnahme.fehler));
            return;
        }
        if (aufnahme.eintraege.empty()) {
            status(QString::fromStdString(a_.datei + ": no telegrams to replay"));
            ende(ExitOk);
            return;
        }
        eintraege_ = std::move(aufnahme.eintraege);
        // plan_ holds the due time in ms for the entry with the same index in eintraege_; the two
        // must stay equally long and in the same order.
        plan_ = Zeitplan(eintraege_, a_.tempo);

        takt_ = new QTimer(this);
        takt_->setSingleShot(true);
        // Qt's default coarse timer may be off by 5 percent, half a second on a gap of 10 seconds.
        takt_->setTimerType(Qt::PreciseTimer);
        connect(takt_, &QTimer::timeout, this, Sicher([this] { weiter(); }));

        // The whole replay uses one connection, set up for the format of the first entry.
        verbindung_ = new Verbindung(VerbindungsOptionen(a_, eintraege_.front().format, false), this);
        connect(verbindung_, &Verbindung::verbunden, this, Sicher([this] {
                    // Due times count from the moment the connection stands, so a slow connect
                    // does not make the first telegrams overdue.
                    uhr_.start();
                    weiter();
                }));
        connect(verbindung_, &Verbindung::geschlossen, this, Sicher([this] { ende(ExitOk); }));
        connect(verbindung_, &Verbindung::getrennt, this, Sicher([this](const QString& grund) {
                    // Stops the pending wake-up, so weiter() does not go on sending into the lost
                    // connection.
                    takt_->stop();
                    fehler(ExitVerbindung, "connection to " + verbindung_->gegenstelle() + " lost after " +
                                               QString::number(naechster_) + " of " +
                                               QString::number(eintraege_.size()) + " telegrams: " + grund);
                }));
        connect(verbindung_, &Verbindung::meldung, this, Sicher([this](const QString& t) { status(t); }));
        connect(verbindung_, &Verbindung::fehlschlag, this,
                Sicher([this](int code, const QString& text) { fehler(code, text); }));
        verbindung_->start();
    }

private:
    bool liesDatei(std::string& inhalt)
    {
        std::FILE* f = a_.datei == "-" ? stdin : std::fopen(a_.datei.c_str(), "rb");
        if (!f) {
            fehler(ExitDatei, QString::fromStdString("cannot read " + a_.datei + ": " + std::strerror(errno)));
            return false;
        }
        char puffer[65536];
        std::size_t n;
        // fread returns 0 both at the end and on an error. ferror tells them apart below and has
        // to be asked before the file is closed.
        while ((n = std::fread(puffer, 1, sizeof puffer, f)) > 0)
            inhalt.append(puffer, n);
        const bool kaputt = std::ferror(f);
        if (f != stdin)
            std::fclose(f);
        if (kaputt) {
            fehler(ExitDatei, QString::fromStdString("cannot read " + a_.datei));
            return false;
        }
        return true;
    }

    // Sends everything that is due, then sleeps until the next one.
    void weiter()
    {
        // With due times 0, 40, 40 and 100 and 45 ms elapsed, three telegrams go out and the timer
        // sleeps 55 ms. Due times are counted from the start, so one late wake-up does not delay
        // the rest.
        const qint64 jetzt = uhr_.elapsed();
        while (naechster_ < eintraege_.size() && plan_[naechster_] <= jetzt) {
            // Works on a copy, so the line end is not added to the stored entry.
            std::string zeile = eintraege_[naechster_].telegramm;
            zeile += telegram::CRLF;
            verbindung_->sende(zeile);
            ++naechster_;
        }
        if (naechster_ == eintraege_.size())
            verbindung_->schliesse();
        else
            takt_->start(static_cast<int>(plan_[naechster_] - jetzt));
    }

    std::vector<Eintrag> eintraege_;
    std::vector<std::int64_t> plan_;
    // Index of the next entry and at the same time the number already handed to the connection, as
    // the message on a lost connection shows.
    std::size_t naechster_ = 0;
    Verbindung* verbindung_ = nullptr;
    QTimer* takt_ = nullptr;
    QElapsedTimer uhr_;
};

}  // namespace

// Listen and record share one class that tells them apart by a_.befehl. Hilfe has no object, so
// the caller must be ready for nullptr. The parent owns the result, and without a default branch
// compilers can warn about a new, unhandled value.
Kommando* MacheKommando(const Aufruf& a, QObject* parent)
{
    switch (a.befehl) {
    case Befehl::Discover:
        return new Entdecken(a, parent);
    case Befehl::Listen:
    case Befehl::Record:
        return new Mitschnitt(a, parent);
    case Befehl::Send:
        return new Senden(a, parent);
    case Befehl::Ping:
        return new Pingen(a, parent);
    case Befehl::Replay:
        return new Abspielen(a, parent);
    case Befehl::Hilfe:
        break;
    }
    return nullptr;
}

}  // namespace zlv
