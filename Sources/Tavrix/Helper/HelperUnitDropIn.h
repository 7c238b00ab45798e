#pragma once

#include "SMCBridge/Driver/HwmonDevice.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "Tavrix/Helper/HelperRegistration.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// The drop-in of the helper's unit that opens the pwm files of the hwmon
/// device the helper binds, when the unit itself does not.
///
/// The unit makes /sys read-only but for the files it names, and it can
/// name only what every machine shares: applesmc's files and the folder of
/// thinkpad_acpi's hwmon device. A desktop board's chip (nct6775, it87)
/// lives at a path of its own machine ("/sys/devices/platform/nct6775.656"),
/// so enabling the helper resolves the device it will bind, exactly as the
/// helper does, and writes `ReadWritePaths=` for that device's hwmon folder:
/// the device's path up to and including "hwmon", without the "hwmonX"
/// inside, which the kernel numbers anew whenever the module loads. The
/// grant therefore covers the files in that hwmonX folder whose mode lets
/// root write them (besides pwmN and pwmN_enable, the chip's other settings
/// and the device core's uevent and power/ files); the helper keeps no
/// capability that writes past a file's mode, and writes only pwmN and
/// pwmN_enable there (the hwmon user client's write audit shows it).
///
/// A path goes into the drop-in only when it is a plain folder (no link on
/// the way) under the sysfs root's devices/, and spelt with letters, digits
/// and `._:@+-/` only: nothing that a unit file reads as a separator, a
/// quote, an escape, a specifier or a new line.
class HelperUnitDropIn {
public:
    /// The drop-in's name inside the unit's ".d" folder.
    static constexpr const char* fileName = "50-fan-device.conf";
    /// Where the service manager reads administrators' unit drop-ins.
    static constexpr const char* systemConfigurationDirectory = "/etc/systemd/system";
    /// On a private bus only (tests, a demonstration): the folder that
    /// stands in for `systemConfigurationDirectory`. Without it a private
    /// bus's registration writes no drop-in.
    static constexpr const char* configurationDirectoryVariable = "TAVRIX_SYSTEMD_CONFIG_DIRECTORY";
    /// /sys as the helper's unit sees it, whatever root the device was found under.
    static constexpr std::string_view unitSysfsRoot = "/sys";
    /// The hwmon folders the unit itself opens (its ReadWritePaths=).
    static constexpr std::array<std::string_view, 1> unitGrants{"/sys/devices/platform/thinkpad_hwmon/hwmon"};

    /// The folder, as the unit sees /sys ("/sys/devices/platform/nct6775.656/hwmon"),
    /// that the helper needs writable to drive the device these settings
    /// bind; none when they bind no hwmon device (applesmc, the simulator,
    /// no device found) or the unit already opens its folder; an error when
    /// the device's folder may not go into a unit file.
    static Result<std::optional<std::string>, RegistrationError> grantFor(const SMCUserClientSettings& settings);
    /// The same for a device found under `sysfsRoot` (a folder laid out like /sys).
    static Result<std::optional<std::string>, RegistrationError> grantFor(
        std::string_view sysfsRoot, const HwmonDeviceLocation& device);
    /// The drop-in's text for a granted folder.
    static QString text(const std::string& folder);

    /// The drop-in `fileName` in `directory` (the unit's ".d" folder), for
    /// the device `settings` bind.
    HelperUnitDropIn(QString directory, SMCUserClientSettings settings);

    /// The drop-in of the unit `unitName` as the service manager on the
    /// system bus (`systemBusAddress()`) will read it: on the machine's own, in
    /// /etc/systemd/system/UNIT.d, for the device the helper's unit binds
    /// (its environment leaves the choice to the machine: applesmc, else a
    /// hwmon device under /sys); on a private bus, in the folder
    /// `configurationDirectoryVariable` names, for the device the process
    /// environment chooses, or none without that variable.
    static std::optional<HelperUnitDropIn> forUnit(const QString& unitName);

    const QString& path() const { return m_path; }

    /// Writes the drop-in when the device needs one (atomically, mode 0644,
    /// owned by the caller: root on an installed system), else removes one
    /// left from before (another board, a ThinkPad now). Returns whether a
    /// drop-in is now in place.
    Result<bool, RegistrationError> install() const;
    /// Removes the drop-in, and the ".d" folder when nothing else is in it.
    Result<void, RegistrationError> remove() const;

private:
    QString m_directory;
    QString m_path;
    SMCUserClientSettings m_settings;
};

} // namespace tavrix
