#pragma once

#include <QObject>

namespace tavrix {

/// Tells the application that the machine has woken from sleep, on the main
/// thread. `LogindWakeNotifier` is the system's; tests emit the signal.
class SystemWakeNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void systemDidWake();
};

} // namespace tavrix
