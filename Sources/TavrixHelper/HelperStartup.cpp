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
    dependencies.out = &std::cout;
    dependencies.err = &std::cerr;
    return HelperMain::run(std::vector<std::string>(argv + 1, argv + argc), dependencies);
}

} // namespace tavrix
