#include "TavrixHelper/HelperStartup.h"

#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "TavrixHelper/HelperMain.h"

#include <iostream>
#include <unistd.h>

namespace tavrix {

int HelperStartup::run(int argc, char** argv, const Trust& trust)
{
    // TAVRIX_SMC chooses the backend: the kernel's applesmc driver on an
    // Intel Mac, the SMC simulator service elsewhere.
    const SMCUserClientSettings smc = SMCUserClientSettings::fromEnvironment();
    HelperMain::Dependencies dependencies;
    dependencies.makeDriver = [smc](bool allowPrivilegedWrites) -> std::shared_ptr<SMCDriverProtocol> {
        return std::make_shared<LiveSMCDriver>(smc, allowPrivilegedWrites);
    };
    dependencies.smcBackend = smc.description();
    dependencies.smcNotes = [smc] { return smc.hardwareNotes(); };
    dependencies.calibrationDirectory = smc.stateDirectory();
    dependencies.makeValidator = [trust]() -> std::shared_ptr<const ClientValidating> {
        const auto group = XPCClientValidator::groupFromSetting(trust.applicationGroup);
        if (!group)
            std::cerr << "TavrixHelper: the application's group '" << trust.applicationGroup
                      << "' does not exist; no client is trusted\n";
        return std::make_shared<XPCClientValidator>(XPCClientValidator::Configuration{
            .executablePath = trust.applicationPath,
            .teamPublicKey = CodeSignature::publicKeyFromHex(trust.teamPublicKeyHex),
            .procRoot = "/proc",
            .trustedOwners = {geteuid()},
            .applicationGroup = group,
        });
    };
    dependencies.helperIsRunning = HelperMain::daemonIsRunning;
    // The simulator drives no real fan: nothing of this machine is measured.
    if (smc.backend() != SMCUserClientSettings::Backend::simulator) {
        // The device the driver binds: TAVRIX_SMC=hwmon:DIR:NAME names it.
        const bool hwmon = smc.backend() == SMCUserClientSettings::Backend::hwmon;
        const std::string root = hwmon ? smc.sysfsRoot() : std::string(SMCUserClientSettings::defaultSysfsRoot);
        const std::string name = hwmon ? smc.deviceName() : std::string();
        const std::string state = smc.stateDirectory();
        dependencies.makeCalibrationTarget = [root, name, state] {
            return HelperMain::hwmonCalibrationTarget(root, name, state);
        };
    }
    dependencies.out = &std::cout;
    dependencies.err = &std::cerr;
    return HelperMain::run(std::vector<std::string>(argv + 1, argv + argc), dependencies);
}

} // namespace tavrix
