#pragma once

/// @file
/// Who, if anyone, has taken the fans away from this system.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

/// The override state of a reading. `macOSSafetyOverride` carries the fan,
/// its measured speed and its target; the other cases carry nothing.
class SMCOverrideState {
public:
    enum class Kind : std::uint8_t {
        macOSSafetyOverride,
        none,
        siriOrDictationOverride,
        staleConnection,
    };

    static constexpr SMCOverrideState macOSSafetyOverride(int fanIndex, double actualRPM, double targetRPM) noexcept
    {
        return SMCOverrideState(Kind::macOSSafetyOverride, fanIndex, actualRPM, targetRPM);
    }
    static constexpr SMCOverrideState none() noexcept { return SMCOverrideState(Kind::none); }
    static constexpr SMCOverrideState siriOrDictationOverride() noexcept
    {
        return SMCOverrideState(Kind::siriOrDictationOverride);
    }
    static constexpr SMCOverrideState staleConnection() noexcept { return SMCOverrideState(Kind::staleConnection); }

    constexpr Kind kind() const noexcept { return m_kind; }
    constexpr int fanIndex() const noexcept { return m_fanIndex; }
    constexpr double actualRPM() const noexcept { return m_actualRPM; }
    constexpr double targetRPM() const noexcept { return m_targetRPM; }

    /// The badge shown for the state; absent for `none`.
    std::optional<std::string_view> badgeLabel() const noexcept;

    friend constexpr bool operator==(const SMCOverrideState&, const SMCOverrideState&) = default;

private:
    constexpr explicit SMCOverrideState(
        Kind kind, int fanIndex = 0, double actualRPM = 0, double targetRPM = 0) noexcept
        : m_kind(kind)
        , m_fanIndex(fanIndex)
        , m_actualRPM(actualRPM)
        , m_targetRPM(targetRPM)
    { }

    Kind m_kind;
    int m_fanIndex;
    double m_actualRPM;
    double m_targetRPM;
};

} // namespace tavrix
