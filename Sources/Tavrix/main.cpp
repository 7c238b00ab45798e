// The application. For now it only reports what it is; the control loop and
// the tray interface are built on TavrixCore.
#include "SMCBridge/TavrixConstants.h"
#include "Tavrix/AppBuildSettings.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(tavrix::appBuildSettings::applicationVersion.data(),
                          static_cast<qsizetype>(tavrix::appBuildSettings::applicationVersion.size())));

    const std::string identity(tavrix::TavrixConstants::appBundleID);
    std::printf("Tavrix %s (%s)\n", qPrintable(QCoreApplication::applicationVersion()), identity.c_str());
    return 0;
}
