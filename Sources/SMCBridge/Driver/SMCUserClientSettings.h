#pragma once

/// @file
/// Which SMC user client a live driver talks through.

#include "SMCBridge/Driver/SMCUserClient.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// The backend of a live driver and its address: the SMC simulator service
/// at a Unix socket path, the kernel's applesmc driver under a sysfs root, a
/// device of the kernel's hwmon class under a sysfs root, or a user client
/// given directly (an in-process simulated device in tests and benchmarks).
class SMCUserClientSettings {
public:
    enum class Backend : std::uint8_t {
        simulator,  ///< the SMC simulator service at `socketPath()`
        appleSMC,   ///< the applesmc driver's files under `sysfsRoot()`
        hwmon,      ///< a hwmon device's files under `sysfsRoot()`
        userClient, ///< a user client given directly
        none,       ///< no backend: the choice was not understood
    };

    /// The environment variable that chooses the backend: "simulator",
    /// "applesmc", "applesmc:DIR" (DIR laid out like /sys), "hwmon",
    /// "hwmon:DIR", "hwmon:DIR:NAME" (the hwmon device whose `name` is NAME),
    /// "auto" or unset.
    static constexpr std::string_view backendVariable = "TAVRIX_SMC";
    /// The environment variable that names the service's socket.
    static constexpr std::string_view socketPathVariable = "TAVRIX_SMC_SOCKET";
    /// The socket when the variable is unset or empty.
    static constexpr std::string_view defaultSocketPath = "/run/tavrix/smc.sock";
    /// Where the kernel's applesmc driver publishes its files.
    static constexpr std::string_view defaultSysfsRoot = "/sys";
    /// The environment variable that names the folder of the hwmon fans'
    /// calibrations and of the memory of the fans taken (tests and
    /// development; the default otherwise).
    static constexpr std::string_view stateDirectoryVariable = "TAVRIX_STATE_DIRECTORY";
    /// The values `TAVRIX_SMC` takes, for the message that names a wrong one.
    static constexpr std::string_view backendForms =
        "simulator, applesmc, applesmc:DIR, hwmon, hwmon:DIR, hwmon:DIR:NAME or auto";

    /// The backend as the process environment chooses it (see
    /// `fromEnvironmentValues`), the applesmc device and the hwmon devices
    /// looked for under /sys.
    static SMCUserClientSettings fromEnvironment();
    /// The choice from the two variables' values (null when unset).
    /// "auto", empty or unset: the simulator when a socket is named, else
    /// applesmc when `appleSMCPresent`, else hwmon when `hwmonPresent` (a
    /// hwmon device with a controllable fan), else the simulator at the
    /// default socket, which tells when it cannot be reached that no fan
    /// controller was found. Any other value than the forms of
    /// `backendVariable` gives `Backend::none`.
    static SMCUserClientSettings fromEnvironmentValues(
        const char* backend, const char* socketPath, bool appleSMCPresent, bool hwmonPresent = false);
    /// The simulator at the socket the variable's value names.
    static SMCUserClientSettings fromEnvironmentValue(const char* socketPath);
    /// The service at this socket path.
    static SMCUserClientSettings unixSocket(std::string path);
    /// The applesmc driver's files under this sysfs root.
    static SMCUserClientSettings appleSMC(std::string sysfsRoot);
    /// The hwmon device named `deviceName` under this sysfs root; with no
    /// name, the first with a controllable fan.
    static SMCUserClientSettings hwmon(std::string sysfsRoot, std::string deviceName = {});
    /// This user client (shared with whoever else holds it).
    static SMCUserClientSettings userClient(std::shared_ptr<SMCUserClient> client);

    Backend backend() const noexcept { return m_backend; }
    /// The socket path; empty unless the backend is the simulator.
    const std::string& socketPath() const noexcept;
    /// The sysfs root; empty unless the backend is applesmc or hwmon.
    const std::string& sysfsRoot() const noexcept;
    /// The hwmon device's name; empty unless one was named.
    const std::string& deviceName() const noexcept { return m_deviceName; }
    /// The folder of the hwmon calibrations (`stateDirectoryVariable`, else
    /// the calibration store's default).
    const std::string& stateDirectory() const noexcept { return m_stateDirectory; }
    /// Uses this folder for the hwmon calibrations.
    SMCUserClientSettings withStateDirectory(std::string directory) const;
    /// One line for people: "simulator (/run/tavrix/smc.sock)",
    /// "applesmc (/sys/devices/platform/applesmc.768)", "hwmon (/sys)",
    /// "hwmon (/sys, device nct6798)", or why there is none.
    std::string description() const;
    /// What a live driver says when these settings reach no service: why
    /// the choice was not understood, that no fan controller was found, or
    /// empty for the service's usual message.
    std::string unavailableReason() const;
    /// What keeps the fans of these settings' device from being driven, for
    /// people: thinkpad_acpi loaded without fan_control=1, fans without a
    /// calibration, a damaged calibration file. Empty but for hwmon.
    std::vector<std::string> hardwareNotes() const;
    /// Whether the backend drives a Mac's SMC (applesmc, the simulator and a
    /// user client stand in for one) rather than another machine's fans.
    bool drivesMacHardware() const noexcept { return m_backend != Backend::hwmon; }

    /// The user client these settings describe; null for `Backend::none`,
    /// which a live driver reports as an unavailable service.
    std::shared_ptr<SMCUserClient> makeUserClient() const;

private:
    SMCUserClientSettings(Backend backend, std::string address, std::shared_ptr<SMCUserClient> client);

    Backend m_backend;
    std::string m_address; ///< socket path, sysfs root, or the reason for none
    std::shared_ptr<SMCUserClient> m_client;
    std::string m_deviceName;
    std::string m_stateDirectory;
    /// `auto` found no device and fell back to the simulator.
    bool m_nothingFound = false;
};

} // namespace tavrix
