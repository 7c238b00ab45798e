#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

namespace tavrix {

std::string_view rawValue(SurfaceMetricKind kind) noexcept
{
    switch (kind) {
    case SurfaceMetricKind::palmRest:
        return "palmRest";
    case SurfaceMetricKind::enclosure:
        return "enclosure";
    case SurfaceMetricKind::socAverage:
        return "socAverage";
    }
    return {};
}

std::string_view displayLabel(SurfaceMetricKind kind) noexcept
{
    switch (kind) {
    case SurfaceMetricKind::palmRest:
        return "Palm Rest";
    case SurfaceMetricKind::enclosure:
        return "Enclosure";
    case SurfaceMetricKind::socAverage:
        return "SoC Average";
    }
    return {};
}

std::optional<SurfaceMetricKind> surfaceMetricKindFromRawValue(std::string_view text) noexcept
{
    for (auto kind : {SurfaceMetricKind::palmRest, SurfaceMetricKind::enclosure, SurfaceMetricKind::socAverage}) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::string_view rawValue(ComfortLevel level) noexcept
{
    switch (level) {
    case ComfortLevel::cool:
        return "cool";
    case ComfortLevel::warm:
        return "warm";
    case ComfortLevel::hot:
        return "hot";
    }
    return {};
}

std::string_view displayLabel(ComfortLevel level) noexcept
{
    switch (level) {
    case ComfortLevel::cool:
        return "Cool";
    case ComfortLevel::warm:
        return "Warm";
    case ComfortLevel::hot:
        return "Hot";
    }
    return {};
}

std::optional<ComfortLevel> comfortLevelFromRawValue(std::string_view text) noexcept
{
    for (auto level : {ComfortLevel::cool, ComfortLevel::warm, ComfortLevel::hot}) {
        if (rawValue(level) == text)
            return level;
    }
    return std::nullopt;
}

ComfortLevel comfortLevelFrom(double surfaceCelsius) noexcept
{
    // Comparisons with NaN are false, so NaN falls through to hot.
    if (surfaceCelsius < 35.0)
        return ComfortLevel::cool;
    if (surfaceCelsius < 41.0)
        return ComfortLevel::warm;
    return ComfortLevel::hot;
}

} // namespace tavrix
