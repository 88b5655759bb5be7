// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt delivers socket, timer and button events from its event loop; an
// exception must not unwind into it. Every handler that can fail runs under
// a guard with an explicit policy for what a failure does:
//
//   common::guard(common::DropFailure, [&] { ... });                runs now
//   connect(s, &S::sig, this, common::guarded(policy, [this] { ... }));   a slot
//
// A policy is called with the failure, or with null when it is no
// std::exception. A failure of the policy itself is dropped.
#include <concepts>
#include <exception>
#include <utility>

namespace common {

// For handlers that have nobody to tell: the failure leaves no trace.
inline constexpr auto DropFailure = [](const std::exception*) noexcept {};

template <class Policy, class F, class... Args>
void guard(const Policy& policy, F&& f, Args&&... args) noexcept
{
    try {
        std::forward<F>(f)(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        try {
            policy(&e);
        } catch (...) {
        }
    } catch (...) {
        try {
            policy(nullptr);
        } catch (...) {
        }
    }
}

// A callable that runs `f` under `guard`. It accepts only the arguments `f`
// takes, so Qt passes a signal's leading arguments as it does for a plain
// lambda.
template <class Policy, class F>
struct Guarded {
    Policy policy;
    F f;

    template <class... Args>
    requires std::invocable<const F&, Args...>
    void operator()(Args&&... args) const noexcept { guard(policy, f, std::forward<Args>(args)...); }
};

template <class Policy, class F>
Guarded<Policy, F> guarded(Policy policy, F f)
{
    return {std::move(policy), std::move(f)};
}

}  // namespace common
