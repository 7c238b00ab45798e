#pragma once

/// @file
/// One way to repeat a system call that a signal interrupted.

#include <cerrno>
#include <utility>

namespace tavrix {

/// Calls `call` until it returns anything but a failure with `EINTR`, and
/// returns that result; `errno` then belongs to it.
///
/// For calls that report failure as a negative number with `errno` set
/// (`read`, `send`, `poll`, `connect`, `getrandom`, …). A call that waits
/// with a time-out waits the whole time-out again after an interruption.
template <class Call>
auto retryOnInterrupt(Call&& call) -> decltype(std::forward<Call>(call)())
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

} // namespace tavrix
