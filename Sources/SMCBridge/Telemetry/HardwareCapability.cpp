#include "SMCBridge/Telemetry/HardwareCapability.h"

namespace tavrix {

SurfaceMetricKind HardwareCapability::selectSurfaceMetricKind(const std::unordered_set<SMCKey>& keys)
{
    if (keys.contains(SMCKey::palmRestPrimary) || keys.contains(SMCKey::palmRestSecondary))
        return SurfaceMetricKind::palmRest;
    if (keys.contains(SMCKey::enclosureBattery))
        return SurfaceMetricKind::enclosure;
    return SurfaceMetricKind::socAverage;
}

} // namespace tavrix
