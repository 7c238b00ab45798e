// The demo's helper: the helper's main, trusting the application copy of one
// demo run. Each run of scripts/run.sh places its signed copy in a folder of
// its own and names it in TAVRIX_DEMO_APPLICATION, so two runs (or a demo and
// a test run) never share a path. The signing key and the group still come
// from this build alone; the copy must pass every check of the peer check
// (a root-owned folder, set-group-id, signed with this build's key).
#include "TavrixHelper/HelperBuildSettings.h"
#include "TavrixHelper/HelperStartup.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace tavrix;

    const char* application = std::getenv("TAVRIX_DEMO_APPLICATION");
    if (application == nullptr || application[0] != '/') {
        std::cerr
            << "TavrixHelperDemo: TAVRIX_DEMO_APPLICATION must name the demo's application copy by an absolute path\n";
        return 2;
    }
    return HelperStartup::run(argc, argv,
        {
            .applicationPath = application,
            .applicationGroup = helperBuildSettings::applicationGroup,
            .teamPublicKeyHex = helperBuildSettings::teamPublicKeyHex,
        });
}
