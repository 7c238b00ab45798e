// Stored settings as the application reads them: the switching
// configuration and the curve table. Properties: whatever decodes encodes
// back to text that decodes to the same value; every decoded curve gives
// 0–100 % at any temperature, a target within the fan's range and a ceiling
// within it too.
#include "SMCBridge/Policy/CurveEvaluator.h"
#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include "FuzzSupport.h"

#include <cmath>
#include <limits>
#include <string_view>

using namespace tavrix;

namespace {

void checkCurve(const FanCurveProfile& curve)
{
    static const FanInfo fans[] = {
        FanInfo{0, 2000, 1200, 5800, std::nullopt, false}, FanInfo{1, 0, 0, 0, std::nullopt, false},
        FanInfo{2, 0, 3000, 2000, std::nullopt, false}, // maximum below the minimum
    };
    const double temperatures[] = {-273.15, -40, 0, 35, 45.5, 60, 80, 99.9, 150, 1e9,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double t : temperatures) {
        const double percent = CurveEvaluator::interpolatePercent(t, curve.points);
        FUZZ_CHECK(percent >= 0 && percent <= 100);
        for (const FanInfo& fan : fans) {
            const double rpm = CurveEvaluator::targetRPM(t, fan, curve);
            const double low = std::min(fan.minRPM, fan.maxRPM);
            FUZZ_CHECK(rpm >= low && rpm <= fan.maxRPM);
        }
    }
    for (const FanInfo& fan : fans) {
        if (fan.minRPM > fan.maxRPM)
            continue;
        const double ceiling = CurveEvaluator::acousticCeilingRPM(fan, curve.softAcousticCeilingPercent);
        FUZZ_CHECK(ceiling >= fan.minRPM && ceiling <= fan.maxRPM);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = parseJSONText(text);
    if (!document)
        return 0;
    if (auto config = decodeAutoSwitchConfig(*document)) {
        auto encoded = encodeJSON(*config);
        FUZZ_CHECK(encoded);
        auto serialized = serializeJSON(*encoded);
        FUZZ_CHECK(serialized);
        auto reparsed = parseJSONText(*serialized);
        FUZZ_CHECK(reparsed);
        auto decoded = decodeAutoSwitchConfig(*reparsed);
        FUZZ_CHECK(decoded && *decoded == *config);
    }
    if (auto table = decodeStoredCurveTable(*document)) {
        for (const auto& [key, curve] : *table) {
            checkCurve(curve);
            auto encoded = encodeJSON(curve);
            if (!encoded)
                continue; // a number JSON cannot carry: nothing is stored
            auto serialized = serializeJSON(*encoded);
            FUZZ_CHECK(serialized);
            auto reparsed = parseJSONText(*serialized);
            FUZZ_CHECK(reparsed);
            auto decoded = decodeFanCurveProfile(*reparsed);
            FUZZ_CHECK(decoded && *decoded == curve);
        }
    }
    if (auto curve = decodeFanCurveProfile(*document))
        checkCurve(*curve);
    return 0;
}
