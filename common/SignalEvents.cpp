// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SignalEvents.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace common {

namespace {

// Passes signals to the event loop through one process-wide pipe: onSignal() writes a byte, the
// notifier wakes, and its lambda empties the pipe, calling on_ for each byte.
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const auto b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &b, 1);
    errno = saved;
}

}  // namespace

SignalEvents::SignalEvents(QObject* parent)
    : QObject(parent)
{
}

bool SignalEvents::install(std::initializer_list<int> which, std::function<void(int)> on)
{
    // Non-blocking, so a full pipe cannot stall the handler and the read loop ends once the pipe
    // is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    on_ = std::move(on);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char b[16];
        ssize_t n;
        while ((n = ::read(signalPipe[0], b, sizeof b)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                on_(b[i]);
    });
    // The handlers come last, so a signal that arrives at once already finds the pipe and the
    // callback.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : which)
        if (::sigaction(sig, &sa, nullptr) != 0)
            return false;
    return true;
}

}  // namespace common
