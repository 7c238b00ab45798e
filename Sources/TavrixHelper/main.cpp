// The privileged helper. Whom it trusts comes from the build alone: the
// installed application's path and group, and the signing team's public key.
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "TavrixHelper/HelperBuildSettings.h"
#include "TavrixHelper/HelperMain.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace tavrix;

    // TAVRIX_SMC chooses the backend: the kernel's applesmc driver on an
    // Intel Mac, the SMC simulator service elsewhere.
    const SMCUserClientSettings smc = SMCUserClientSettings::fromEnvironment();
    HelperMain::Dependencies dependencies;
    dependencies.makeDriver = [smc](bool allowPrivilegedWrites) -> std::shared_ptr<SMCDriverProtocol> {
        return std::make_shared<LiveSMCDriver>(smc, allowPrivilegedWrites);
    };
    dependencies.smcBackend = smc.description();
    dependencies.makeValidator = []() -> std::shared_ptr<const ClientValidating> {
        const auto group = XPCClientValidator::groupFromSetting(helperBuildSettings::applicationGroup);
        if (!group)
            std::cerr << "TavrixHelper: the application's group '" << helperBuildSettings::applicationGroup
                      << "' does not exist; no client is trusted\n";
        return std::make_shared<XPCClientValidator>(XPCClientValidator::Configuration{
            .executablePath = std::string(helperBuildSettings::installedApplicationPath),
            .teamPublicKey = CodeSignature::publicKeyFromHex(helperBuildSettings::teamPublicKeyHex),
            .procRoot = "/proc",
            .trustedOwners = {geteuid()},
            .applicationGroup = group,
        });
    };
    dependencies.helperIsRunning = HelperMain::daemonIsRunning;
    // The simulator drives no real fan: nothing of this machine is measured.
    if (smc.backend() != SMCUserClientSettings::Backend::simulator) {
        dependencies.makeCalibrationTarget = [] {
            return HelperMain::hwmonCalibrationTarget(std::string(SMCUserClientSettings::defaultSysfsRoot));
        };
    }
    dependencies.out = &std::cout;
    dependencies.err = &std::cerr;
    return HelperMain::run(std::vector<std::string>(argv + 1, argv + argc), dependencies);
}
