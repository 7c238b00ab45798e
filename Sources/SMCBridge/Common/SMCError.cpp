#include "SMCBridge/Common/SMCError.h"

namespace tavrix {

SMCError SMCError::invalidFanIndex(int index) { return {Kind::invalidFanIndex, index}; }
SMCError SMCError::invalidPayload(int expected, int got) { return {Kind::invalidPayload, expected, got}; }
SMCError SMCError::unsupportedDataType(std::string typeName)
{
    return {Kind::unsupportedDataType, 0, 0, std::move(typeName)};
}
SMCError SMCError::invalidArguments(std::string text) { return {Kind::invalidArguments, 0, 0, std::move(text)}; }
SMCError SMCError::readFailed(std::string key, std::int32_t code)
{
    return {Kind::readFailed, 0, code, std::move(key)};
}
SMCError SMCError::writeFailed(std::string key, std::int32_t code)
{
    return {Kind::writeFailed, 0, code, std::move(key)};
}
SMCError SMCError::serviceUnavailable(std::string reason)
{
    return {Kind::serviceUnavailable, 0, 0, std::move(reason)};
}
SMCError SMCError::staleConnection() { return SMCError{Kind::staleConnection}; }
SMCError SMCError::deviceGone() { return SMCError{Kind::staleConnection, 1}; }
SMCError SMCError::fanlessHardwareUnsupported() { return SMCError{Kind::fanlessHardwareUnsupported}; }
SMCError SMCError::diagnosticUnlockRejected() { return SMCError{Kind::diagnosticUnlockRejected}; }
SMCError SMCError::thermalControlUnlockPending() { return SMCError{Kind::thermalControlUnlockPending}; }
SMCError SMCError::noValidThermalSensors() { return SMCError{Kind::noValidThermalSensors}; }
SMCError SMCError::writeRestrictedToHelper() { return SMCError{Kind::writeRestrictedToHelper}; }
SMCError SMCError::fanNotCalibrated() { return SMCError{Kind::fanNotCalibrated}; }
SMCError SMCError::fanControlDisabled() { return SMCError{Kind::fanControlDisabled}; }
SMCError SMCError::fanFilesReadOnly() { return SMCError{Kind::fanFilesReadOnly}; }
SMCError SMCError::restoreIncomplete(std::string failures)
{
    return SMCError{Kind::restoreIncomplete, 0, 0, std::move(failures)};
}

std::string SMCError::description() const
{
    switch (m_kind) {
    case Kind::invalidFanIndex:
        return "Invalid fan index: " + std::to_string(m_first) + ".";
    case Kind::invalidPayload:
        return "Invalid SMC payload size (expected " + std::to_string(m_first) + " bytes, got "
            + std::to_string(m_second) + ").";
    case Kind::unsupportedDataType:
        return "Unsupported SMC dataType: " + m_text + ".";
    case Kind::invalidArguments:
        return "Invalid arguments: " + m_text;
    case Kind::readFailed:
        return "Failed to read SMC key '" + m_text + "' (code=" + std::to_string(m_second) + ").";
    case Kind::writeFailed:
        return "Failed to write SMC key '" + m_text + "' (code=" + std::to_string(m_second) + ").";
    case Kind::serviceUnavailable:
        return m_text.empty() ? "AppleSMC service unavailable." : m_text;
    case Kind::staleConnection:
        if (m_first == 1)
            return "The fan controller went away (its device was removed or its service stopped); Tavrix keeps "
                   "trying to reach it again.";
        return "SMC connection handle is stale after sleep and must be reopened.";
    case Kind::fanlessHardwareUnsupported:
        return "Fanless Mac detected \u2014 fan control is unsupported.";
    case Kind::diagnosticUnlockRejected:
        return "macOS firmware rejected Ftst diagnostic unlock.";
    case Kind::thermalControlUnlockPending:
        return "Waiting for macOS thermal daemon to hand off fan control.";
    case Kind::noValidThermalSensors:
        return "No valid Apple Silicon thermal sensors could be read.";
    case Kind::writeRestrictedToHelper:
        return "SMC write operations are restricted to TavrixHelper.";
    case Kind::fanNotCalibrated:
        return "This fan has not been calibrated yet, so Tavrix only reads it: run Calibrate\u2026 in the System tab.";
    case Kind::fanControlDisabled:
        return "thinkpad_acpi was loaded without fan_control=1";
    case Kind::fanFilesReadOnly:
        return "The helper may not write this fan\u2019s pwm files: its unit keeps them read-only (enable the helper "
               "again to open a board\u2019s pwm files; see the hwmon section of docs/HARDWARE.md).";
    case Kind::restoreIncomplete:
        return "Not every fan could be handed back to the firmware: " + m_text;
    }
    return {};
}

} // namespace tavrix
