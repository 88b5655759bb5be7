// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/TurnFlush.h"

#include <QAbstractEventDispatcher>

#include <utility>

namespace common {

// Merges requests into one flush_ call: the first request starts the zero timer, later ones return
// early, and whichever of timer or aboutToBlock fires first clears the request, so the other finds
// nothing to do.
TurnFlush::TurnFlush(std::function<void()> flush, QObject* parent)
    : QObject(parent),
      flush_(std::move(flush))
{
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &TurnFlush::flushRequested);
}

void TurnFlush::request()
{
    if (requested_)
        return;
    requested_ = true;
    timer_.start();
}

void TurnFlush::flushRequested()
{
    // Every turn calls this; usually nothing waits.
    if (!requested_)
        return;
    // Cleared before the call, so a request made inside flush_ counts as new and starts the timer
    // again.
    cancel();
    flush_();
}

void TurnFlush::cancel()
{
    requested_ = false;
    timer_.stop();
}

void TurnFlush::runBeforeWait()
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TurnFlush::flushRequested);
}

}  // namespace common
