#pragma once
// The subcommands as small state machines on the Qt event loop. Each ends the
// loop with its exit code through QCoreApplication::exit.
#include "zlv/core/Argumente.h"

#include <QObject>
#include <QString>

#include <string_view>

namespace zlv {

class Kommando : public QObject {
public:
    explicit Kommando(const Aufruf& a, QObject* parent = nullptr) : QObject(parent), a_(a) {}
    // Runs from the event loop once it is up.
    virtual void start() = 0;
    // SIGINT or SIGTERM.
    virtual void unterbrochen() { ende(ExitUnterbrochen); }

protected:
    void ende(int code);
    void fehler(int code, const QString& text);  // "zlv: text" on stderr, then ende
    void status(const QString& text);            // stderr, unless --quiet
    bool beendet() const { return beendet_; }

    Aufruf a_;

private:
    bool beendet_ = false;
};

// One line of data on stdout, flushed so that pipes see it at once.
void Drucke(std::string_view zeile);

Kommando* MacheKommando(const Aufruf& a, QObject* parent);

}  // namespace zlv
