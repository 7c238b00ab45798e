#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

#include "SMCBridge/Common/EnumTextTable.h"

namespace tavrix {

namespace {

constexpr auto surfaceMetricKinds = enumTextTable<SurfaceMetricKind>({
    {SurfaceMetricKind::palmRest, "palmRest", "Palm Rest"},
    {SurfaceMetricKind::enclosure, "enclosure", "Enclosure"},
    {SurfaceMetricKind::socAverage, "socAverage", "SoC Average"},
});
static_assert(surfaceMetricKinds.listsCasesInOrder());

constexpr auto comfortLevels = enumTextTable<ComfortLevel>({
    {ComfortLevel::cool, "cool", "Cool"},
    {ComfortLevel::warm, "warm", "Warm"},
    {ComfortLevel::hot, "hot", "Hot"},
});
static_assert(comfortLevels.listsCasesInOrder());

} // namespace

std::string_view rawValue(SurfaceMetricKind kind) noexcept { return surfaceMetricKinds.rawValue(kind); }
std::string_view displayLabel(SurfaceMetricKind kind) noexcept { return surfaceMetricKinds.displayName(kind); }
std::optional<SurfaceMetricKind> surfaceMetricKindFromRawValue(std::string_view text) noexcept
{
    return surfaceMetricKinds.fromRawValue(text);
}

std::string_view rawValue(ComfortLevel level) noexcept { return comfortLevels.rawValue(level); }
std::string_view displayLabel(ComfortLevel level) noexcept { return comfortLevels.displayName(level); }
std::optional<ComfortLevel> comfortLevelFromRawValue(std::string_view text) noexcept
{
    return comfortLevels.fromRawValue(text);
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
