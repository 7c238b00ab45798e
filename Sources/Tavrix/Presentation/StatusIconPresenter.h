#pragma once

#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

#include <QString>

#include <optional>

namespace tavrix {

/// The tray icon's symbol for the latest reading's comfort level.
struct StatusIconPresenter {
    static QString symbolName(std::optional<ComfortLevel> comfortLevel);
};

} // namespace tavrix
