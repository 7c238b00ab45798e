#pragma once

#include <cstddef>
#include <memory>

namespace tavrix {

/// A ring of `capacity` values allocated once: pushing overwrites the oldest
/// when full and never allocates. Index 0 is the oldest value kept.
///
/// The values are made as they are pushed, not up front, so the memory of
/// the slots not yet used is never touched: a week's ring that holds an
/// hour takes the system's pages for an hour.
template <class T>
class HistoryRing {
public:
    explicit HistoryRing(std::size_t capacity)
        : m_values(std::allocator<T>().allocate(capacity), Slots{capacity, 0})
        , m_capacity(capacity)
    { }

    void push(const T& value) noexcept
    {
        const std::size_t slot = (m_first + m_size) % m_capacity;
        // The ring fills from slot 0 up before it wraps (and again after a
        // clear), so the first slot not yet made is the next one pushed.
        if (slot == m_values.get_deleter().made) {
            std::construct_at(m_values.get() + slot, value);
            ++m_values.get_deleter().made;
        } else {
            m_values[slot] = value;
        }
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
    /// Ends the values made so far and gives the slots back.
    struct Slots {
        std::size_t capacity = 0;
        std::size_t made = 0;
        void operator()(T* values) const noexcept
        {
            std::destroy_n(values, made);
            std::allocator<T>().deallocate(values, capacity);
        }
    };

    std::unique_ptr<T[], Slots> m_values;
    std::size_t m_capacity;
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

} // namespace tavrix
