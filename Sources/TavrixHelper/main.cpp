// The privileged helper. Whom it trusts comes from the build alone: the
// installed application's path and group, and the signing team's public key.
#include "TavrixHelper/HelperBuildSettings.h"
#include "TavrixHelper/HelperStartup.h"

int main(int argc, char** argv)
{
    using namespace tavrix;
    return HelperStartup::run(argc, argv,
        {
            .applicationPath = std::string(helperBuildSettings::installedApplicationPath),
            .applicationGroup = helperBuildSettings::applicationGroup,
            .teamPublicKeyHex = helperBuildSettings::teamPublicKeyHex,
        });
}
