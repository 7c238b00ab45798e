#pragma once

/// @file
/// The SMC user client over a device of the kernel's hwmon class: ThinkPads
/// (thinkpad_acpi) and desktop boards (nct6775, it87 and the like).

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/FanCalibration.h"
#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"
#include "SMCBridge/Keys/SMCKey.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrix {

/// Answers the SMC record exchanges from one hwmon device's files, as the
/// SMC would answer them, so that the live driver drives it as it drives a
/// Mac. Fan i is the device's i-th controllable fan (`HwmonDevice`), N its
/// pwm number:
///
/// | key | meaning | type |
/// |---|---|---|
/// | "#KEY", and every key by index | the keys below | "ui32" |
/// | "FNum" | the number of controllable fans | "ui8 " |
/// | "FS! " | bit i set while fan i is manual (`pwmN_enable` 1) | "ui16" |
/// | "F<i>Ac" | `fanN_input` | "flt " |
/// | "F<i>Mn", "F<i>Mx" | the calibration's speeds at the start duty and at 255 | "flt " |
/// | "F<i>Tg" | the target: written, the calibration's duty for it goes to `pwmN` | "flt " |
/// | "F<i>Md" | 1 while `pwmN_enable` is 1; written 1 takes the fan, 0 hands it back | "ui8 " |
/// | the key of `hwmonTemperatureRoles()` | that input of any hwmon device (millidegrees) | "flt " |
///
/// The speed range and the translation of targets into duties come from
/// the fan's calibration (`FanCalibrationStore`, loaded at open). A fan
/// without one is read-only: writing its mode or target is refused with
/// `SMCResultCode::fanNotCalibrated`; its range reads as 1 RPM to the
/// fastest speed read so far. On a ThinkPad whose thinkpad_acpi was loaded
/// without fan_control=1 the writes are refused with
/// `SMCResultCode::fanControlDisabled`.
///
/// The target read back is the one written while `pwmN` still reads what it
/// read right after the write (a ThinkPad keeps 8 levels, `level = pwm >> 5`,
/// and reads back the level's own duty); else the calibration's speed for
/// the duty read, or none. Taking a ThinkPad's fan arms its `fan_watchdog`;
/// while the fan is held, a read of its mode more than half the interval
/// after the last write arms it again, so that targets the helper's
/// deadband leaves unwritten do not let the firmware take the fan back.
///
/// A failed file operation is the SMC's result code equal to its errno; a
/// missing key is "no such key". When the device's folder is gone (the
/// module was unloaded, the device removed) the handle answers
/// `SMCIOReturn::noDevice` until it is closed; a new open binds the device
/// again by name and parent, whatever its hwmonX number now. A temperature
/// input that fails or reads nonsense (an unconnected input, thinkpad_acpi's
/// ENXIO) fails only its own key. Any thread may call.
class HwmonSMCUserClient final : public SMCUserClient {
public:
    struct Options {
        /// The folder laid out like /sys.
        std::string sysfsRoot = "/sys";
        /// The `name` of the device to bind; empty: the first with a
        /// controllable fan (`HwmonDevice::find`).
        std::string deviceName;
        /// Where the calibrations and the memory of taken fans are kept.
        std::string stateDirectory;
        /// The files under `sysfsRoot`; the files themselves when null.
        std::shared_ptr<SysfsFileAccess> files;
        /// The time the watchdog is kept by; the steady clock when unset.
        std::function<std::chrono::steady_clock::time_point()> clock = {};
    };

    /// How long thinkpad_acpi's watchdog waits for a write before it takes
    /// the fan back.
    static constexpr int watchdogSeconds = HwmonDevice::maximumWatchdogSeconds;

    explicit HwmonSMCUserClient(Options options);

    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
        TAVRIX_EXCLUDES(m_lock);
    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override TAVRIX_EXCLUDES(m_lock);
    void closeService(SMCConnectionHandle connection) override TAVRIX_EXCLUDES(m_lock);
    std::string unavailableReason() const override TAVRIX_EXCLUDES(m_lock);

    /// The device the last open bound; none before or when none was found.
    std::optional<HwmonDeviceLocation> boundDevice() const TAVRIX_EXCLUDES(m_lock);
    /// What keeps the fans from being driven, for people: the calibration
    /// missing or damaged, thinkpad_acpi without fan_control=1; empty when
    /// nothing does.
    std::vector<std::string> controlNotes() const TAVRIX_EXCLUDES(m_lock);

private:
    struct Fan {
        int pwm = 0;
        std::optional<FanCalibration> calibration;
        double fastestSeenRPM = 0;
        /// The last target written, and what `pwmN` read right after.
        std::optional<double> targetRPM;
        std::optional<int> dutyReadBack;
        /// When the watchdog last heard from this process, while held.
        std::optional<std::chrono::steady_clock::time_point> watchdogFed;
    };
    struct Temperature {
        std::shared_ptr<HwmonDevice> device;
        int number = 0;
    };
    struct Connection {
        std::shared_ptr<HwmonDevice> device;
        std::vector<Fan> fans;
        bool controlDisabled = false;
        std::map<std::uint32_t, Temperature> temperatures; ///< by key code
        std::vector<SMCKey> keys;                          ///< ascending by code
        bool gone = false;
    };
    enum class Source : std::uint8_t {
        keyCount,
        fanCount,
        manualMask,
        fanActual,
        fanMinimum,
        fanMaximum,
        fanTarget,
        fanMode,
        temperature
    };
    struct KeySource {
        Source source = Source::keyCount;
        int fan = 0;
        std::uint32_t dataSize = 0;
        std::uint32_t dataType = 0;
        bool writable = false;
    };
    struct Answer {
        SMCKeyData_t reply;
        bool gone = false;
    };

    std::optional<KeySource> findKey(const Connection& connection, SMCKey key) const;
    Answer answerLocked(Connection& connection, const SMCKeyData_t& request) TAVRIX_REQUIRES(m_lock);
    Answer readLocked(Connection& connection, const SMCKeyData_t& request, const KeySource& source)
        TAVRIX_REQUIRES(m_lock);
    Answer writeLocked(Connection& connection, const SMCKeyData_t& request, const KeySource& source)
        TAVRIX_REQUIRES(m_lock);
    /// Takes or hands back one fan; the result code.
    std::uint8_t setManualLocked(Connection& connection, int fan, bool manual, bool& gone) TAVRIX_REQUIRES(m_lock);
    Answer failure(Connection& connection, const SMCKeyData_t& request, SysfsFileError error);

    std::chrono::steady_clock::time_point now() const;

    const Options m_options;
    const std::shared_ptr<SysfsFileAccess> m_files;
    mutable Mutex m_lock;
    std::unordered_map<SMCConnectionHandle, Connection> m_connections TAVRIX_GUARDED_BY(m_lock);
    SMCConnectionHandle m_nextHandle TAVRIX_GUARDED_BY(m_lock) = 1;
    std::optional<HwmonDeviceLocation> m_bound TAVRIX_GUARDED_BY(m_lock);
    std::vector<std::string> m_notes TAVRIX_GUARDED_BY(m_lock);
    std::string m_unavailableReason TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
