// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work gathered during one turn of the event loop, done once at its end:
// log lines written with one system call, new log rows shown with one
// insertion. (The hub's socket output goes out at the end of each batch of
// socket events instead, see Velmaro/app/SocketLayer.h.)
//
// request() asks for the flush; it runs from a zero timer, or, once
// runBeforeWait() was called, as soon as the loop is about to wait, whichever
// comes first. The zero timer covers loops that never wait (posted events
// keep coming, or processEvents without waiting); waiting costs no wake-up
// of its own, which at low rates would cost system calls per event.
#include <QObject>
#include <QTimer>

#include <functional>

namespace common {

class TurnFlush : public QObject {
public:
    explicit TurnFlush(std::function<void()> flush, QObject* parent = nullptr);

    // The flush runs once at the end of this turn, however often this is called.
    void request();
    bool requested() const { return requested_; }

    // Runs the flush now if one was asked for (what the end of the turn does).
    void flushRequested();

    // Forgets a request; the owner flushed by itself.
    void cancel();

    // From now on the flush also runs when the loop is about to wait. Flushes
    // hooked in earlier run first in each turn.
    void runBeforeWait();

private:
    std::function<void()> flush_;
    QTimer timer_;
    bool requested_ = false;
};

}  // namespace common
