#pragma once

#include "Tavrix/Helper/FanCalibrationStatus.h"
#include "Tavrix/Helper/HelperCommandClient.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tavrix {

/// The application's side of the helper's fan calibration: starts it, asks
/// about it once a second while it runs, and keeps what the helper said.
/// Main thread only; the client's completions come back to it.
class FanCalibrationSession final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultPollInterval{1000};

    /// `client` must outlive the session.
    explicit FanCalibrationSession(HelperCommandClient& client,
        std::chrono::milliseconds pollInterval = defaultPollInterval, QObject* parent = nullptr);

    /// What the helper said last; nothing before its first answer or when
    /// it could not be asked.
    const std::optional<FanCalibrationStatus>& status() const noexcept { return m_status; }
    bool isRunning() const noexcept { return m_status && m_status->state == FanCalibrationStatus::State::running; }

    /// Asks the helper how things stand (when none runs here).
    void refresh();
    /// Starts a calibration unless one runs; a refusal shows as a failed
    /// one with the helper's reason.
    void start();

Q_SIGNALS:
    void changed();
    /// A calibration has started (true) or ended (false).
    void runningChanged(bool running);

private:
    void poll();
    void take(FanCalibrationStatus status);

    HelperCommandClient& m_client;
    QTimer m_timer;
    std::optional<FanCalibrationStatus> m_status;
};

} // namespace tavrix
