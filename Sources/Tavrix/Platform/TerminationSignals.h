#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tavrix {

/// Turns SIGINT and SIGTERM into a Qt signal on the main thread. The
/// handler only writes the signal's number to a pipe; the rest runs in the
/// event loop, where it is safe to restore the fans and quit. Until the
/// event loop has started, the signals keep their default action and end
/// the process wherever start-up stands. One instance per process.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// Whether the handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tavrix
