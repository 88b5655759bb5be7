#pragma once
// Wraps a slot so that no exception leaves it: a failure ends the program
// with a message instead of unwinding through Qt.
#include <concepts>
#include <exception>
#include <utility>

namespace zlv {

// Prints "zlv: internal failure: WHAT" and ends the event loop with ExitIntern.
void Abbruch(const char* was) noexcept;

// Callable only with the arguments F takes, so Qt passes a signal's leading
// arguments as it does for plain lambdas.
template <class F>
struct SicherFn {
    F f;
    template <class... A>
        requires std::invocable<const F&, A...>
    void operator()(A&&... a) const
    {
        try {
            f(std::forward<A>(a)...);
        } catch (const std::exception& e) {
            Abbruch(e.what());
        } catch (...) {
            Abbruch("unknown exception");
        }
    }
};

template <class F>
SicherFn<F> Sicher(F f)
{
    return {std::move(f)};
}

}  // namespace zlv
