#include "Tavrix/Core/HistoryRecorder.h"

#include <QtGlobal>

#include <algorithm>

namespace tavrix {

namespace {

std::int64_t milliseconds(auto duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

float value(double number) { return static_cast<float>(number); }

} // namespace

HistoryRecorder::HistoryRecorder(QObject* parent)
    : QObject(parent)
{ }

HistoryRecorder::~HistoryRecorder() = default;

HistoryFile::LoadReport HistoryRecorder::attachFile(const std::filesystem::path& directory, WallTime now)
{
    m_file.emplace(directory);
    return m_file->load(m_store, now);
}

history::Sample HistoryRecorder::sampleOf(const ControlLoopState& state, BootTime boot, WallTime wall, bool fanStalled)
{
    history::Sample sample;
    sample.bootMilliseconds = milliseconds(boot.time_since_epoch());
    sample.wallMilliseconds = milliseconds(wall.time_since_epoch());
    sample.values.fill(history::none);
    // A failed poll leaves the last reading in the state: it is not new.
    const bool freshReading = state.reading && state.reading->timestamp != m_lastReadingTime;
    if (freshReading) {
        m_lastReadingTime = state.reading->timestamp;
        sample.values[static_cast<std::size_t>(history::Series::socAverageCelsius)] =
            value(state.reading->socAverageCelsius);
        sample.values[static_cast<std::size_t>(history::Series::socMaxCelsius)] = value(state.reading->socMaxCelsius);
        sample.values[static_cast<std::size_t>(history::Series::surfaceCelsius)] = value(state.reading->surfaceCelsius);
        const std::size_t fans = std::min(state.fans.size(), history::maxFans);
        sample.fanCount = static_cast<std::uint8_t>(fans);
        for (std::size_t i = 0; i < fans; ++i) {
            const FanInfo& fan = state.fans[i];
            sample.values[history::fanActualSeries(i)] = value(fan.currentRPM);
            if (fan.targetRPM)
                sample.values[history::fanTargetSeries(i)] = value(*fan.targetRPM);
            if (fan.isManualMode)
                sample.flags |= history::helperHeldFans;
        }
    } else {
        sample.flags |= history::readingMissing;
    }
    if (fanStalled)
        sample.flags |= history::fanStalled;
    sample.profile = state.selectedProfile;

    HistoryTexts& texts = m_store.texts();
    if (texts.text(m_lastReasonId) != HistoryTexts::clipped(state.autoSwitchDecision.reason))
        m_lastReasonId = texts.intern(state.autoSwitchDecision.reason);
    sample.reasonText = m_lastReasonId;
    const QString& status = state.statusMessage ? *state.statusMessage : m_lastStatus;
    if (!state.statusMessage) {
        sample.statusText = history::noText;
    } else {
        if (status != m_lastStatus || m_lastStatusId == history::noText) {
            m_lastStatus = status;
            m_lastStatusId = texts.intern(status.toStdString());
        }
        sample.statusText = m_lastStatusId;
    }
    return sample;
}

void HistoryRecorder::record(const ControlLoopState& state, BootTime boot, WallTime wall, bool fanStalled)
{
    if (const auto completed = m_store.record(sampleOf(state, boot, wall, fanStalled)))
        store(*completed);
    Q_EMIT recorded();
}

void HistoryRecorder::finish()
{
    if (const auto completed = m_store.finishMinute())
        store(*completed);
}

void HistoryRecorder::store(const history::Minute& minute)
{
    if (!m_file)
        return;
    // A minute that cannot be written is lost; the file stays whole.
    if (auto appended = m_file->append(minute, m_store.texts()); !appended)
        qWarning("Tavrix: %s", appended.error().description.c_str());
    if (m_file->recordCount() > HistoryFile::rewriteAfterRecords) {
        if (auto rewritten = m_file->rewrite(m_store.minutes(), m_store.texts()); !rewritten)
            qWarning("Tavrix: %s", rewritten.error().description.c_str());
    }
}

} // namespace tavrix
