// Enables, disables or unmasks the helper's systemd unit in one go.
//
// The application runs it through pkexec, so that the user authenticates
// once for everything a change takes (the unit file, the reload, the start
// or stop) instead of once for each of systemd's actions; running as root,
// its calls need no further authorisation. It acts on the helper's own unit
// and takes nothing else from its caller but the verb. Enabling also writes
// the unit's drop-in that opens the fan controller's pwm files to the helper
// (/etc/systemd/system/app.tavrix.helper.service.d/50-fan-device.conf) when
// the helper binds a hwmon device the unit does not open itself; disabling
// removes it.
//
//   TavrixServiceControl enable|disable|unmask
//   TavrixServiceControl --help|--version

#include "Tavrix/Helper/HelperUnitDropIn.h"
#include "Tavrix/Helper/SystemdHelperRegistration.h"
#include "Tavrix/Platform/SystemBus.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using Change = tavrix::Result<void, tavrix::RegistrationError> (tavrix::SystemdHelperRegistration::*)();

struct Verb {
    const char* name;
    Change change;
};

constexpr std::array verbs{
    Verb{"enable", &tavrix::SystemdHelperRegistration::registerService},
    Verb{"disable", &tavrix::SystemdHelperRegistration::unregisterService},
    Verb{"unmask", &tavrix::SystemdHelperRegistration::approveService},
};

constexpr const char* usage = "usage: TavrixServiceControl enable|disable|unmask\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("TavrixServiceControl " TAVRIX_VERSION);
        return 0;
    }
    const Verb* verb = nullptr;
    for (const Verb& candidate : verbs) {
        if (argc == 2 && std::strcmp(argv[1], candidate.name) == 0)
            verb = &candidate;
    }
    if (verb == nullptr) {
        std::fputs(usage, stderr);
        return 2;
    }

    QCoreApplication application(argc, argv);
    const QString unit = QString::fromLatin1(tavrix::SystemdHelperRegistration::defaultUnitName);
    tavrix::SystemdHelperRegistration registration(
        tavrix::connectToSystemBus(QStringLiteral("app.tavrix.service-control")), unit, std::nullopt,
        tavrix::HelperUnitDropIn::forUnit(unit));
    const auto changed = (registration.*(verb->change))();
    if (!changed) {
        std::fprintf(stderr, "%s\n", changed.error().description.toUtf8().constData());
        return 1;
    }
    return 0;
}
