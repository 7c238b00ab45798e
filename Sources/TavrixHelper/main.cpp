// The privileged helper. For now it only reports what it is; the bus
// service and its failsafe paths are built on SMCBridge's driver interface.
#include "SMCBridge/TavrixConstants.h"

#include <cstdio>
#include <string>

int main()
{
    const std::string version(tavrix::TavrixConstants::helperBuildVersion);
    std::printf("TavrixHelper %s\n", version.c_str());
    return 0;
}
