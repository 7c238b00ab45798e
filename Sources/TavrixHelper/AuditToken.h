#pragma once

// The 32-byte record that identifies a connecting process.

#include <array>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace tavrix {

/// Who is at the other end of a connection, as the bus recorded it when the
/// client connected: process id, effective user, the effective group (read
/// from /proc, and kept only if the bus recorded it among the connection's
/// groups; otherwise the "no group" id), and the process's start time (clock
/// ticks after boot, from /proc), so that a process id reused by another
/// program is told apart. Four 64-bit fields in this order, native byte
/// order.
struct AuditToken {
    static constexpr std::size_t size = 32;
    std::array<std::uint8_t, size> bytes{};

    static AuditToken make(pid_t pid, uid_t uid, gid_t gid, std::uint64_t startTime) noexcept
    {
        AuditToken token;
        token.store(0, static_cast<std::uint64_t>(pid));
        token.store(1, uid);
        token.store(2, gid);
        token.store(3, startTime);
        return token;
    }

    pid_t pid() const noexcept { return static_cast<pid_t>(load(0)); }
    uid_t uid() const noexcept { return static_cast<uid_t>(load(1)); }
    gid_t gid() const noexcept { return static_cast<gid_t>(load(2)); }
    std::uint64_t startTime() const noexcept { return load(3); }

    friend bool operator==(const AuditToken&, const AuditToken&) = default;

private:
    void store(std::size_t field, std::uint64_t value) noexcept { std::memcpy(bytes.data() + field * 8, &value, 8); }
    std::uint64_t load(std::size_t field) const noexcept
    {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes.data() + field * 8, 8);
        return value;
    }
};

} // namespace tavrix
