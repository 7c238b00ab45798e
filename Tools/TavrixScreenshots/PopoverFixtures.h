#pragma once

#include "Tavrix/Presentation/PopoverPresenter.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavrix {

/// The popover's states by name, as the screenshots and the QML tests show
/// them: "normal" (surface block, two fans), "rpm" (three fans in RPM),
/// "fanless", "helperSetup", "helperApproval", "override" (bubble open),
/// "staleConnection", "handOff", "runtimeError", "mockStale" (Rebind),
/// "noCapability" (before the first poll), "socAverage".
struct PopoverFixtures {
    static QStringList names();
    static std::optional<PopoverInputs> inputs(const QString& name);
    /// Whether the state opens the override bubble.
    static bool opensOverrideInfo(const QString& name) { return name == QStringLiteral("override"); }
};

} // namespace tavrix
