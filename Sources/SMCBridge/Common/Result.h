#pragma once

/// @file
/// The value-or-error type every fallible operation returns.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrix {

namespace detail {
[[noreturn]] inline void badResultAccess(const char* what) noexcept
{
    // Reading the wrong side of a Result is a programming error, not a
    // runtime condition: there is nothing sensible to continue with.
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
} // namespace detail

/// Either a value of type `T` or an error of type `E`.
///
/// Errors travel as values; no operation of the project throws across a
/// component boundary. A `Result` converts implicitly from either side, so a
/// function can `return value;` or `return SMCError::staleConnection();`.
template <class T, class E>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, E>, "value and error types must differ");
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);

public:
    template <class U = T,
        std::enable_if_t<std::is_convertible_v<U&&, T> && !std::is_same_v<std::decay_t<U>, E>, int> = 0>
    Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value)) // NOLINT(google-explicit-constructor)
    { }

    Result(E error)
        : m_storage(std::in_place_index<1>, std::move(error)) // NOLINT(google-explicit-constructor)
    { }

    bool hasValue() const noexcept { return m_storage.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() & { return *checkedValue(); }
    const T& value() const& { return *checkedValue(); }
    // Taking the value out of a temporary moves it into a new object, so
    // `for (auto& x : f().value())` never refers into a destroyed Result.
    T value() && { return std::move(*checkedValue()); }

    const E& error() const&
    {
        if (hasValue())
            detail::badResultAccess("Result::error() called on a value");
        return std::get<1>(m_storage);
    }
    E error() &&
    {
        if (hasValue())
            detail::badResultAccess("Result::error() called on a value");
        return std::get<1>(std::move(m_storage));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return checkedValue(); }
    const T* operator->() const { return checkedValue(); }

    template <class U>
    T valueOr(U&& fallback) const&
    {
        return hasValue() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Result&, const Result&) = default;

private:
    T* checkedValue()
    {
        if (!hasValue())
            detail::badResultAccess("Result::value() called on an error");
        return &std::get<0>(m_storage);
    }
    const T* checkedValue() const
    {
        if (!hasValue())
            detail::badResultAccess("Result::value() called on an error");
        return &std::get<0>(m_storage);
    }

    std::variant<T, E> m_storage;
};

/// Success without a value, or an error of type `E`.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error)
        : m_error(std::move(error))
    { } // NOLINT(google-explicit-constructor)

    bool hasValue() const noexcept { return !m_error.has_value(); }
    explicit operator bool() const noexcept { return hasValue(); }

    const E& error() const&
    {
        if (hasValue())
            detail::badResultAccess("Result::error() called on a success");
        return *m_error;
    }
    E error() &&
    {
        if (hasValue())
            detail::badResultAccess("Result::error() called on a success");
        return std::move(*m_error);
    }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::optional<E> m_error;
};

} // namespace tavrix
