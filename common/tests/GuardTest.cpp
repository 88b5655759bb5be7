// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Guard.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace common {
namespace {

// Records what the policy was told: the message, or "(unknown)".
struct Recorder {
    // A pointer, so the const call operator can still append. In the slot test the vector is
    // declared before the sender and therefore outlives its connections.
    std::vector<std::string>* seen;
    void operator()(const std::exception* e) const { seen->push_back(e ? e->what() : "(unknown)"); }
};

TEST(GuardTest, HandsEachFailureToThePolicyAndNothingEscapes)
{
    std::vector<std::string> seen;
    const Recorder record{&seen};
    guard(record, [] { throw std::runtime_error("socket gone"); });
    // An int is not a std::exception, so the policy is called with a null pointer and records
    // "(unknown)".
    guard(record, [] { throw 42; });
    // A handler that returns normally must not reach the policy: seen stays at two entries.
    guard(record, [] {});
    EXPECT_EQ(seen, (std::vector<std::string>{"socket gone", "(unknown)"}));

    // Dropping and a policy that fails itself: neither lets anything out.
    guard(DropFailure, [] { throw std::logic_error("dropped"); });
    guard([](const std::exception*) { throw std::runtime_error("policy failed"); },
          [] { throw std::runtime_error("handler failed"); });
}

TEST(GuardTest, GuardedSlotTakesOnlyTheArgumentsItsHandlerWants)
{
    std::vector<std::string> seen;
    int calls = 0;
    QString named;
    QObject source;
    // The signal carries a QString, but this handler takes no arguments.
    QObject::connect(&source, &QObject::objectNameChanged, &source, guarded(Recorder{&seen}, [&] {
        ++calls;
        throw std::runtime_error("handler failed");
    }));
    QObject::connect(&source, &QObject::objectNameChanged, &source,
                     guarded(DropFailure, [&](const QString& name) { named = name; }));

    // Sender and receiver share a thread, so both slots run before setObjectName returns. The
    // first one throws, and named is still set by the second.
    source.setObjectName(QStringLiteral("hub"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, std::vector<std::string>{"handler failed"});
    EXPECT_EQ(named, QStringLiteral("hub"));
}

}  // namespace
}  // namespace common
