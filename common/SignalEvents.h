// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Signals turned into calls on the event loop (through a pipe that the
// handler writes the signal's number to), so that the handler itself does
// nothing but one write(). The hub and zlv both end and reopen through it.
#include <QObject>

#include <functional>
#include <initializer_list>

class QSocketNotifier;

namespace common {

class SignalEvents : public QObject {
public:
    explicit SignalEvents(QObject* parent = nullptr);
    // Installs handlers for `which`; `on` gets each signal's number on the
    // event loop. False when the pipe or a handler cannot be set up. Once per process.
    bool install(std::initializer_list<int> which, std::function<void(int)> on);

private:
    std::function<void(int)> on_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace common
