#include "Tavrix/Core/FanCalibrationSession.h"

#include <QPointer>

namespace tavrix {

using State = FanCalibrationStatus::State;

FanCalibrationSession::FanCalibrationSession(
    HelperCommandClient& client, std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &FanCalibrationSession::poll);
}

void FanCalibrationSession::refresh()
{
    if (!isRunning())
        poll();
}

void FanCalibrationSession::start()
{
    if (isRunning())
        return;
    take({State::running, 0, {}, {}});
    m_client.startFanCalibration([self = QPointer(this)](std::optional<QString> refusal) {
        FanCalibrationSession* session = self.data();
        if (session == nullptr)
            return;
        if (refusal) {
            session->take({State::failed, 1, {}, *refusal});
            return;
        }
        session->m_timer.start();
    });
}

void FanCalibrationSession::poll()
{
    m_client.queryFanCalibration([self = QPointer(this)](Result<FanCalibrationStatus, QString> answer) {
        FanCalibrationSession* session = self.data();
        if (session == nullptr)
            return;
        if (answer) {
            session->take(std::move(answer).value());
            return;
        }
        // The helper went away: whatever ran there has ended with it, and
        // the fans went back to the firmware.
        if (session->isRunning()) {
            session->take({State::failed, 1, {}, answer.error()});
        } else if (session->m_status) {
            session->m_status.reset();
            Q_EMIT session->changed();
        }
    });
}

void FanCalibrationSession::take(FanCalibrationStatus status)
{
    const bool wasRunning = isRunning();
    if (m_status == status)
        return;
    m_status = std::move(status);
    const bool running = isRunning();
    if (!running)
        m_timer.stop();
    Q_EMIT changed();
    if (running != wasRunning)
        Q_EMIT runningChanged(running);
}

} // namespace tavrix
