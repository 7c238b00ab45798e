#pragma once

/// @file
/// The 80-byte record exchanged with the SMC, its commands and result codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrix {

/// The commands of the SMC record (the byte at offset 42).
enum class SMCCommand : std::uint8_t {
    readValue = 5,      ///< request: key, data size; reply: payload
    writeValue = 6,     ///< request: key, data size, payload; reply: result only
    keyAtIndex = 8,     ///< request: index; reply: key
    keyInformation = 9, ///< request: key; reply: data size, data type code
};

/// Result codes of the SMC (the byte at offset 40 of a reply).
namespace SMCResultCode {
inline constexpr std::uint8_t success = 0;
inline constexpr std::uint8_t error = 1;
/// A write refused for lack of privilege: the thermal daemon holds the fans.
inline constexpr std::uint8_t accessDenied = 130;
inline constexpr std::uint8_t keyNotFound = 132;
inline constexpr std::uint8_t keyNotReadable = 133;
inline constexpr std::uint8_t keyNotWritable = 134;
inline constexpr std::uint8_t keySizeMismatch = 135;
inline constexpr std::uint8_t badArgument = 137;
inline constexpr std::uint8_t keyIndexOutOfRange = 184;
/// A fan write refused because the fan has no calibration yet (hwmon).
inline constexpr std::uint8_t fanNotCalibrated = 200;
/// A fan write refused because the firmware's driver forbids fan control
/// (thinkpad_acpi without fan_control=1).
inline constexpr std::uint8_t fanControlDisabled = 201;
/// A fan write refused because the fan's files are read-only to this
/// process (a sandbox that keeps /sys read-only, no root).
inline constexpr std::uint8_t fanFilesReadOnly = 202;
} // namespace SMCResultCode

/// The record of the SMC kernel interface. Multi-byte integers are
/// little-endian; a request starts as 80 zero bytes and only the fields its
/// command names are set.
///
/// | offset | size | field |
/// |---|---|---|
/// | 0 | 4 | key code |
/// | 4 | 24 | reserved (version, power limits); zero |
/// | 28 | 4 | data size |
/// | 32 | 4 | data type code (four characters, most significant first) |
/// | 36 | 4 | data attributes (1 byte) and padding |
/// | 40 | 1 | result code |
/// | 41 | 1 | status |
/// | 42 | 1 | command |
/// | 43 | 1 | padding |
/// | 44 | 4 | index |
/// | 48 | 32 | payload |
struct SMCKeyData_t { // NOLINT(readability-identifier-naming): the kernel interface's name
    static constexpr std::size_t byteSize = 80;
    static constexpr std::size_t payloadCapacity = 32;
    using Bytes = std::array<std::uint8_t, byteSize>;

    std::uint32_t key = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dataType = 0;
    std::uint8_t dataAttributes = 0;
    std::uint8_t result = 0;
    std::uint8_t status = 0;
    std::uint8_t command = 0;
    std::uint32_t index = 0;
    std::array<std::uint8_t, payloadCapacity> payload{};

    /// The record as it goes on the wire.
    Bytes bytes() const noexcept;
    /// Reads a record; reserved areas and padding are ignored.
    static SMCKeyData_t fromBytes(std::span<const std::uint8_t, byteSize> bytes) noexcept;

    friend bool operator==(const SMCKeyData_t&, const SMCKeyData_t&) = default;
};

} // namespace tavrix
