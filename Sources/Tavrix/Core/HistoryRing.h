#pragma once

#include <cstddef>
#include <memory>

namespace tavrix {

/// A ring of `capacity` values allocated once: pushing overwrites the oldest
/// when full and never allocates. Index 0 is the oldest value kept.
template <class T>
class HistoryRing {
public:
    explicit HistoryRing(std::size_t capacity)
        : m_values(std::make_unique<T[]>(capacity))
        , m_capacity(capacity)
    { }

    void push(const T& value) noexcept
    {
        m_values[(m_first + m_size) % m_capacity] = value;
        if (m_size < m_capacity)
            ++m_size;
        else
            m_first = (m_first + 1) % m_capacity;
    }
    void clear() noexcept
    {
        m_first = 0;
        m_size = 0;
    }

    std::size_t size() const noexcept { return m_size; }
    std::size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    const T& operator[](std::size_t index) const noexcept { return m_values[(m_first + index) % m_capacity]; }
    const T& back() const noexcept { return (*this)[m_size - 1]; }
    /// Bytes the ring holds, whatever it holds.
    std::size_t memoryBytes() const noexcept { return sizeof(*this) + m_capacity * sizeof(T); }

private:
    std::unique_ptr<T[]> m_values;
    std::size_t m_capacity;
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

} // namespace tavrix
