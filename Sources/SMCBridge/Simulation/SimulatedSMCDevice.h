#pragma once

/// @file
/// A simulated SMC device: key table, fault switches and physics. The
/// in-process user client and the SMC simulator service both serve it.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/SMCIOReturn.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Keys/SMCKeyData.h"
#include "SMCBridge/Simulation/SimulatedMachine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrix {

/// A key that answers with an error code instead of its value.
struct SimulatedKeyFailure {
    std::uint8_t resultCode = SMCResultCode::error;
    bool onRead = true;        ///< command 5
    bool onWrite = true;       ///< command 6
    bool onInformation = true; ///< command 9

    friend bool operator==(const SimulatedKeyFailure&, const SimulatedKeyFailure&) = default;
};

/// The fault switches of a simulated SMC. All off by default.
struct SimulatedSMCFaults {
    /// Mode and target writes answered with result 130 after each return to
    /// automatic control (start, sleep, the diagnostic unlock cleared): the
    /// thermal daemon still holds the fans.
    int accessDeniedWrites = 0;
    /// Every write of "Ftst" answered with result 130.
    bool diagnosticUnlockRefused = false;
    /// Reading "#KEY" answers "not readable", so keys cannot be enumerated.
    bool keyCountUnreadable = false;
    /// While set, the firmware runs every manual fan this far above its
    /// target (up to its maximum), whatever the temperature.
    double overrideBoostRPM = 0;
    /// Keys (by text) that fail with a chosen code.
    std::map<std::string, SimulatedKeyFailure> failingKeys;
    /// Keys (by text) whose reads return this value instead of the real one:
    /// a sensor out of its range, a fan with a minimum of 0.
    std::map<std::string, float> pinnedValues;
    /// Fans (by index) that have stalled: each physics step takes a third of
    /// the fan's maximum off its actual speed, whatever its target, so it
    /// stands still within three steps; cleared, it spins up again.
    std::set<int> stalledFans;

    friend bool operator==(const SimulatedSMCFaults&, const SimulatedSMCFaults&) = default;
};

/// One fan as the simulation sees it.
struct SimulatedFanState {
    double actualRPM = 0;
    double targetRPM = 0;      ///< what "FnTg" holds
    double commandedRPM = 0;   ///< where the speed is heading
    bool isManual = false;     ///< "FnMd" is 1
    bool isOverridden = false; ///< the firmware raised it above its target

    friend bool operator==(const SimulatedFanState&, const SimulatedFanState&) = default;
};

/// A snapshot of the whole simulated machine.
struct SimulatedSMCState {
    std::string machineName;
    std::uint64_t steps = 0;
    double elapsedSeconds = 0;
    double loadPercent = 0;
    double socCelsius = 0;
    double surfaceCelsius = 0;
    std::vector<SimulatedFanState> fans;
    /// Each sensor key with the value a read returns now.
    std::vector<std::pair<std::string, double>> sensors;
    bool diagnosticUnlock = false;  ///< "Ftst" is 1
    unsigned forcedModeBitmask = 0; ///< "FS! "
    int accessDeniedWritesLeft = 0;
    int openConnections = 0;
    int sleeps = 0;
    std::size_t keyCount = 0;
    SimulatedSMCFaults faults;

    friend bool operator==(const SimulatedSMCState&, const SimulatedSMCState&) = default;
};

/// The device. Each client opens its own connection; a simulated sleep
/// invalidates every connection opened before it, and from then on those
/// answer every exchange with `SMCIOReturn::notOpen` until closed.
///
/// Time advances only through `step()`, in the machine's fixed time step,
/// so the same steps give the same trajectory. All state is guarded by one
/// lock; any thread may call.
class SimulatedSMCDevice {
public:
    /// Builds the device, or says why the machine description is unusable.
    static Result<std::shared_ptr<SimulatedSMCDevice>, std::string> create(SimulatedMachine machine);

    SimulatedSMCDevice(const SimulatedSMCDevice&) = delete;
    SimulatedSMCDevice& operator=(const SimulatedSMCDevice&) = delete;

    /// Opens a connection. One without `mayWrite` is answered
    /// `SMCIOReturn::notPrivileged` on every write.
    SMCConnectionHandle openConnection(bool mayWrite = true) TAVRIX_EXCLUDES(m_lock);
    void closeConnection(SMCConnectionHandle connection) TAVRIX_EXCLUDES(m_lock);

    /// One exchange of a record on a connection.
    Result<SMCKeyData_t, SMCIOReturn> exchange(SMCConnectionHandle connection, const SMCKeyData_t& request)
        TAVRIX_EXCLUDES(m_lock);

    /// Many exchanges on a connection in one go, in order, none of another
    /// connection between them; each answers as `exchange` would alone.
    std::vector<Result<SMCKeyData_t, SMCIOReturn>> exchangeBatch(
        SMCConnectionHandle connection, std::span<const SMCKeyData_t> requests) TAVRIX_EXCLUDES(m_lock);

    /// Advances the physics by `count` time steps.
    void step(std::uint64_t count = 1) TAVRIX_EXCLUDES(m_lock);
    double timeStepSeconds() const noexcept { return m_machine.timeStepSeconds; }

    /// The load level, 0 to 100 percent (clamped; non-finite values ignored).
    void setLoadPercent(double percent) TAVRIX_EXCLUDES(m_lock);

    /// Sleep and wake: open connections become invalid, and the firmware
    /// takes the fans back (modes, bitmask and unlock cleared).
    void simulateSleep() TAVRIX_EXCLUDES(m_lock);

    SimulatedSMCFaults faults() const TAVRIX_EXCLUDES(m_lock);
    /// Applies new fault switches; the count of refused writes starts afresh.
    void setFaults(SimulatedSMCFaults faults) TAVRIX_EXCLUDES(m_lock);

    /// Adds or replaces a key of the table (its value is resized to its size).
    void setKey(SimulatedKey key) TAVRIX_EXCLUDES(m_lock);
    /// Removes a key; unknown keys are ignored.
    void removeKey(SMCKey key) TAVRIX_EXCLUDES(m_lock);

    SimulatedSMCState state() const TAVRIX_EXCLUDES(m_lock);
    const SimulatedMachine& machine() const noexcept { return m_machine; }

private:
    struct Connection {
        std::uint64_t generation = 0;
        bool mayWrite = true;
    };

    explicit SimulatedSMCDevice(SimulatedMachine machine);

    const SimulatedKey* findLocked(std::uint32_t rawKey) const TAVRIX_REQUIRES(m_lock);
    SimulatedKey* findLocked(std::uint32_t rawKey) TAVRIX_REQUIRES(m_lock);
    void rebuildIndexLocked() TAVRIX_REQUIRES(m_lock);
    std::optional<float> storedFloatLocked(SMCKey key) const TAVRIX_REQUIRES(m_lock);
    void storeFloatLocked(SMCKey key, float value) TAVRIX_REQUIRES(m_lock);
    void refreshDynamicKeysLocked() TAVRIX_REQUIRES(m_lock);
    double firmwareCurveRPMLocked(std::size_t fan) const TAVRIX_REQUIRES(m_lock);
    SimulatedFanState fanStateLocked(std::size_t fan) const TAVRIX_REQUIRES(m_lock);
    double sensorCelsiusLocked(const SimulatedSensor& sensor) const TAVRIX_REQUIRES(m_lock);
    bool diagnosticUnlockLocked() const TAVRIX_REQUIRES(m_lock);
    void returnToAutomaticLocked() TAVRIX_REQUIRES(m_lock);

    Result<SMCKeyData_t, SMCIOReturn> exchangeLocked(SMCConnectionHandle connection, const SMCKeyData_t& request)
        TAVRIX_REQUIRES(m_lock);
    SMCKeyData_t readValueLocked(const SMCKeyData_t& request) const TAVRIX_REQUIRES(m_lock);
    SMCKeyData_t writeValueLocked(const SMCKeyData_t& request) TAVRIX_REQUIRES(m_lock);
    SMCKeyData_t keyAtIndexLocked(const SMCKeyData_t& request) const TAVRIX_REQUIRES(m_lock);
    SMCKeyData_t keyInformationLocked(const SMCKeyData_t& request) const TAVRIX_REQUIRES(m_lock);

    const SimulatedMachine m_machine;

    mutable Mutex m_lock;
    // Sorted by raw key code: the order of enumeration by index.
    std::vector<SimulatedKey> m_keys TAVRIX_GUARDED_BY(m_lock);
    std::unordered_map<std::uint32_t, std::size_t> m_keyIndex TAVRIX_GUARDED_BY(m_lock);
    std::unordered_map<SMCConnectionHandle, Connection> m_connections TAVRIX_GUARDED_BY(m_lock);
    SMCConnectionHandle m_nextConnection TAVRIX_GUARDED_BY(m_lock) = 1;
    std::uint64_t m_generation TAVRIX_GUARDED_BY(m_lock) = 0;
    int m_sleeps TAVRIX_GUARDED_BY(m_lock) = 0;
    SimulatedSMCFaults m_faults TAVRIX_GUARDED_BY(m_lock);
    int m_accessDeniedLeft TAVRIX_GUARDED_BY(m_lock) = 0;
    double m_loadPercent TAVRIX_GUARDED_BY(m_lock);
    double m_socCelsius TAVRIX_GUARDED_BY(m_lock) = 0;
    double m_surfaceCelsius TAVRIX_GUARDED_BY(m_lock) = 0;
    std::vector<double> m_fanRPM TAVRIX_GUARDED_BY(m_lock);
    std::uint64_t m_steps TAVRIX_GUARDED_BY(m_lock) = 0;
};

} // namespace tavrix
