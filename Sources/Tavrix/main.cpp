// The application. For now it only reports what it is; the control loop and
// the tray interface are built on SMCBridge.
#include "SMCBridge/TavrixConstants.h"

#include <cstdio>
#include <string>

int main()
{
    const std::string identity(tavrix::TavrixConstants::appBundleID);
    std::printf("Tavrix (%s)\n", identity.c_str());
    return 0;
}
