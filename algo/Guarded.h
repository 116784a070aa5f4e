// Guarded: the body of every public operation of the algorithm library.
// Nothing may leave the library as an exception, and an exhausted allocator
// is a plain failure.
#pragma once

template <class F>
int Guarded(F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return -1;
    }
}
