// The demo's helper: the helper's main, trusting the application copy of one
// demo run. Each run of scripts/run.sh places its signed copy in a folder of
// its own and names it in TAVRIX_DEMO_APPLICATION, so two runs (or a demo and
// a test run) never share a path. The signing key and the group still come
// from this build alone; the copy must pass every check of the peer check
// (a root-owned folder, set-group-id, signed with this build's key).
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "TavrixHelper/HelperBuildSettings.h"
#include "TavrixHelper/HelperMain.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace tavrix;

    const char* application = std::getenv("TAVRIX_DEMO_APPLICATION");
    if (application == nullptr || application[0] != '/') {
        std::cerr
            << "TavrixHelperDemo: TAVRIX_DEMO_APPLICATION must name the demo's application copy by an absolute path\n";
        return 2;
    }
    const std::string applicationPath = application;

    HelperMain::Dependencies dependencies;
    dependencies.makeDriver = [](bool allowPrivilegedWrites) -> std::shared_ptr<SMCDriverProtocol> {
        return std::make_shared<LiveSMCDriver>(SMCUserClientSettings::fromEnvironment(), allowPrivilegedWrites);
    };
    dependencies.makeValidator = [applicationPath]() -> std::shared_ptr<const ClientValidating> {
        const auto group = XPCClientValidator::groupFromSetting(helperBuildSettings::applicationGroup);
        return std::make_shared<XPCClientValidator>(XPCClientValidator::Configuration{
            .executablePath = applicationPath,
            .teamPublicKey = CodeSignature::publicKeyFromHex(helperBuildSettings::teamPublicKeyHex),
            .procRoot = "/proc",
            .trustedOwners = {geteuid()},
            .applicationGroup = group,
        });
    };
    dependencies.out = &std::cout;
    dependencies.err = &std::cerr;
    return HelperMain::run(std::vector<std::string>(argv + 1, argv + argc), dependencies);
}
