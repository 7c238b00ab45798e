#pragma once

#include "Tavrix/Helper/HelperCommandClient.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tavrix::testing {

/// A helper client that records every call and answers as the test says:
/// fan commands succeed at once, fail at once with a message, or are held
/// until the test answers them.
class FakeHelperClient final : public HelperCommandClient {
    Q_OBJECT

public:
    enum class FanReply {
        succeed,
        fail,
        hold
    };

    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const QString&)>;
    using StateCallback = std::function<void(HelperRegistrationState)>;
    using ReadinessCallback = std::function<void(ReadinessCheckResult)>;
    using CalibrationStartCallback = std::function<void(std::optional<QString>)>;
    using CalibrationQueryCallback = std::function<void(Result<FanCalibrationStatus, QString>)>;

    struct FanCommand {
        std::int64_t fanIndex = 0;
        double rpm = 0;
        std::optional<double> acousticCeiling;
        SuccessCallback onSuccess;
        ErrorCallback onError;
    };

    // What the fake answers.
    HelperRegistrationState state = HelperRegistrationState::enabled;
    FanReply fanReply = FanReply::succeed;
    QString failureMessage;
    Result<void, RegistrationError> registrationResult;
    std::optional<HelperRegistrationState> stateAfterRegistration;
    ReadinessCheckResult readinessResult;

    // What it was asked.
    mutable int stateReads = 0;
    int registrations = 0;
    int heartbeatStarts = 0;
    int heartbeatStops = 0;
    std::vector<StateCallback> versionChecks;
    std::vector<FanCommand> fanCommands; // every command sent
    std::deque<FanCommand> held;         // commands not answered yet
    int restores = 0;
    int synchronousRestores = 0;
    std::vector<ReadinessCallback> readinessRequests;
    std::vector<CalibrationStartCallback> calibrationStarts; // answered by the test
    std::vector<CalibrationQueryCallback> calibrationQueries;

    HelperRegistrationState registrationState() const override
    {
        ++stateReads;
        return state;
    }
    Result<void, RegistrationError> registerHelper() override
    {
        ++registrations;
        if (stateAfterRegistration)
            state = *stateAfterRegistration;
        return registrationResult;
    }
    void startHeartbeat() override { ++heartbeatStarts; }
    void stopHeartbeat() override { ++heartbeatStops; }
    void ensureHelperMatchesAppVersion(StateCallback completion) override
    {
        versionChecks.push_back(std::move(completion));
    }
    void applyFanTarget(std::int64_t fanIndex, double rpm, std::optional<double> acousticCeiling,
        SuccessCallback onSuccess, ErrorCallback onError) override
    {
        FanCommand command{fanIndex, rpm, acousticCeiling, std::move(onSuccess), std::move(onError)};
        fanCommands.push_back(command);
        switch (fanReply) {
        case FanReply::succeed:
            command.onSuccess();
            break;
        case FanReply::fail:
            command.onError(failureMessage);
            break;
        case FanReply::hold:
            held.push_back(std::move(command));
            break;
        }
    }
    void restoreAutomaticControl() override { ++restores; }
    void restoreAutomaticControlSynchronously() override { ++synchronousRestores; }
    void runReadinessSelfTest(ReadinessCallback completion) override
    {
        readinessRequests.push_back(std::move(completion));
    }
    void startFanCalibration(CalibrationStartCallback completion) override
    {
        calibrationStarts.push_back(std::move(completion));
    }
    void queryFanCalibration(CalibrationQueryCallback completion) override
    {
        calibrationQueries.push_back(std::move(completion));
    }

    /// Answers the oldest held command for `fanIndex`: success without a
    /// message, else a failure with it. False when none is held.
    bool answer(std::int64_t fanIndex, const std::optional<QString>& errorMessage = std::nullopt)
    {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->fanIndex != fanIndex)
                continue;
            FanCommand command = std::move(*it);
            held.erase(it);
            if (errorMessage)
                command.onError(*errorMessage);
            else
                command.onSuccess();
            return true;
        }
        return false;
    }
};

} // namespace tavrix::testing
