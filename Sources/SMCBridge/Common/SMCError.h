#pragma once

/// @file
/// The error of the SMC layer, with its user-visible messages.

#include "SMCBridge/Common/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

/// Every failure of the SMC layer. Each case carries its data; `description()`
/// is the message shown to the user and sent by the helper to the application.
class SMCError {
public:
    enum class Kind : std::uint8_t {
        invalidFanIndex,
        invalidPayload,
        unsupportedDataType,
        invalidArguments,
        readFailed,
        writeFailed,
        serviceUnavailable,
        staleConnection,
        fanlessHardwareUnsupported,
        diagnosticUnlockRejected,
        thermalControlUnlockPending,
        noValidThermalSensors,
        writeRestrictedToHelper,
        fanNotCalibrated,
        fanControlDisabled,
        fanFilesReadOnly,
        restoreIncomplete,
    };

    /// Why no backend could be opened when none fits the machine.
    static constexpr std::string_view noFanControllerMessage =
        "No fan controller found: no applesmc device and no hwmon device with a controllable fan.";

    /// The result code with which the SMC refuses a write for lack of privilege.
    static constexpr std::int32_t accessDeniedResultCode = 130;

    static SMCError invalidFanIndex(int index);
    static SMCError invalidPayload(int expected, int got);
    static SMCError unsupportedDataType(std::string typeName);
    static SMCError invalidArguments(std::string text);
    static SMCError readFailed(std::string key, std::int32_t code);
    static SMCError writeFailed(std::string key, std::int32_t code);
    /// No service: "AppleSMC service unavailable.", or `reason` when the
    /// backend said what it found instead.
    static SMCError serviceUnavailable(std::string reason = {});
    /// A handle invalidated by sleep, to be reopened.
    static SMCError staleConnection();
    /// The device or service went away (a module unloaded, a device
    /// removed, the service stopped): a stale connection too, recovered the
    /// same way, that tells the user what happened.
    static SMCError deviceGone();
    static SMCError fanlessHardwareUnsupported();
    static SMCError diagnosticUnlockRejected();
    static SMCError thermalControlUnlockPending();
    static SMCError noValidThermalSensors();
    static SMCError writeRestrictedToHelper();
    /// A fan that has no calibration yet: it is only read.
    static SMCError fanNotCalibrated();
    /// thinkpad_acpi was loaded without fan_control=1.
    static SMCError fanControlDisabled();
    /// The fan's control files may not be written by this process.
    static SMCError fanFilesReadOnly();
    /// Hand-back writes that failed; `failures` names each one's key and
    /// what went wrong.
    static SMCError restoreIncomplete(std::string failures);

    Kind kind() const noexcept { return m_kind; }

    /// The fan index of `invalidFanIndex`.
    int fanIndex() const noexcept { return m_first; }
    /// `expected` and `got` of `invalidPayload`.
    int expected() const noexcept { return m_first; }
    int got() const noexcept { return m_second; }
    /// The text of `unsupportedDataType`, `invalidArguments` and
    /// `restoreIncomplete`, the key of
    /// `readFailed` and `writeFailed`.
    const std::string& text() const noexcept { return m_text; }
    const std::string& key() const noexcept { return m_text; }
    /// Whether a `staleConnection` is a device or service that went away.
    bool isDeviceGone() const noexcept { return m_kind == Kind::staleConnection && m_first == 1; }
    /// The code of `readFailed` and `writeFailed`.
    std::int32_t code() const noexcept { return m_second; }

    /// The user-visible message.
    std::string description() const;

    friend bool operator==(const SMCError&, const SMCError&) = default;

private:
    SMCError(Kind kind, int first = 0, std::int32_t second = 0, std::string text = {})
        : m_kind(kind)
        , m_first(first)
        , m_second(second)
        , m_text(std::move(text))
    { }

    Kind m_kind;
    int m_first;
    std::int32_t m_second;
    std::string m_text;
};

/// A value of the SMC layer, or the `SMCError` that prevented it.
template <class T>
using SMCResult = Result<T, SMCError>;

} // namespace tavrix
