#pragma once
// Qt delivers socket, timer and button events from its event loop; an
// exception must not unwind into it. A failing handler is dropped instead.
namespace tessora {

template <class F>
void Sicher(F&& f) noexcept
{
    try {
        f();
    } catch (...) {
    }
}

}  // namespace tessora
