#include "SMCBridge/Telemetry/SMCOverrideState.h"

namespace tavrix {

std::optional<std::string_view> SMCOverrideState::badgeLabel() const noexcept
{
    switch (m_kind) {
    case Kind::macOSSafetyOverride:
        return "macOS Safety Override";
    case Kind::none:
        return std::nullopt;
    case Kind::siriOrDictationOverride:
        return "Siri / Dictation Active";
    case Kind::staleConnection:
        return "Helper Reconnecting\u2026";
    }
    return std::nullopt;
}

} // namespace tavrix
