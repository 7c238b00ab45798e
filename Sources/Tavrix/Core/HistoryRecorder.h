#pragma once

#include "SMCBridge/Common/Clocks.h"
#include "Tavrix/Core/ControlLoop.h"
#include "Tavrix/Core/HistoryFile.h"
#include "Tavrix/Core/HistoryStore.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace tavrix {

/// The view model's history: each applied poll of the control loop becomes
/// a sample of the store (no allocation once the texts seen are known),
/// each completed minute is appended to the file when there is one.
///
/// Main thread only.
class HistoryRecorder : public QObject {
    Q_OBJECT

public:
    explicit HistoryRecorder(QObject* parent = nullptr);
    ~HistoryRecorder() override;

    /// Reads the stored minutes from `directory`'s file and appends to it
    /// from now on (see `HistoryFile`).
    HistoryFile::LoadReport attachFile(const std::filesystem::path& directory, WallTime now);

    /// Records the state after an applied poll. `fanStalled`: a stall was
    /// found at this poll.
    void record(const ControlLoopState& state, BootTime boot, WallTime wall, bool fanStalled);
    /// Completes the minute in progress and appends it (at quit).
    void finish();

    const HistoryStore& store() const noexcept { return m_store; }
    /// For fixtures that fill the history directly; call `recordedExternally`
    /// after.
    HistoryStore& store() noexcept { return m_store; }
    void recordedExternally() { Q_EMIT recorded(); }
    const HistoryFile* file() const noexcept { return m_file ? &*m_file : nullptr; }

    /// The sample `record` makes of `state`; for tests and benchmarks.
    history::Sample sampleOf(const ControlLoopState& state, BootTime boot, WallTime wall, bool fanStalled);

Q_SIGNALS:
    /// A sample was recorded.
    void recorded();

private:
    void store(const history::Minute& minute);

    HistoryStore m_store;
    std::optional<HistoryFile> m_file;
    // The last texts seen and their ids: a text that did not change is not
    // looked up again.
    QString m_lastStatus;
    std::uint16_t m_lastStatusId = history::noText;
    std::uint16_t m_lastReasonId = history::noText;
    std::optional<WallTime> m_lastReadingTime;
};

} // namespace tavrix
