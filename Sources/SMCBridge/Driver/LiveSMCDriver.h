#pragma once

/// @file
/// The driver of the machine's SMC, through the SMC user client.

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCDriverProtocol.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"
#include "SMCBridge/Keys/SMCDataType.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrix {

/// Reads sensors and fans of the SMC and, in a writing instance, drives the
/// fans. The application builds a read-only instance for telemetry, the
/// helper the writing one.
///
/// One lock serialises all SMC traffic of an instance and every field. The
/// connection opens at construction or, failing that, with the first
/// operation; a handle invalidated by sleep surfaces as `staleConnection`
/// until `rebindConnection()`.
class LiveSMCDriver final : public SMCDriverProtocol {
public:
    /// `settings` names the user client (the SMC simulator service's socket,
    /// or a client given directly); `allowPrivilegedWrites` makes this the
    /// writing instance. A failed first open is not an error here.
    LiveSMCDriver(const SMCUserClientSettings& settings, bool allowPrivilegedWrites);
    ~LiveSMCDriver() override;

    using SMCDriverProtocol::setFanTargetRPM;

    SMCResult<HardwareCapability> hardwareCapability() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<std::vector<FanInfo>> readFans() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<ThermalReading> readThermalReading() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> unlockManualControl() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<double> setFanTargetRPM(int fanIndex, double rpm, std::optional<double> acousticCeiling) override
        TAVRIX_EXCLUDES(m_lock);
    /// The fans are read in the exchange that writes the target: once the fan
    /// is taken, two exchanges in all.
    SMCResult<FanTargetWrite> setFanTargetRPMAndReadFans(
        int fanIndex, double rpm, std::optional<double> acousticCeiling) override TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> restoreAutomaticControl() override TAVRIX_EXCLUDES(m_lock);
    SMCResult<void> rebindConnection() override TAVRIX_EXCLUDES(m_lock);
    ReadinessCheckResult runReadinessSelfTest() override TAVRIX_EXCLUDES(m_lock);

private:
    struct KeyInfoCacheEntry {
        std::uint32_t dataSize = 0;
        SMCDataType dataType = SMCDataType::unknown;
    };
    struct WritesAndReads {
        std::vector<SMCResult<void>> written;
        std::vector<SMCResult<std::vector<std::uint8_t>>> read;
    };
    struct WrittenTarget {
        double targetRPM = 0;
        /// The keys of `appendFanKeys` for the fans asked for, read after the
        /// target was written.
        std::vector<SMCResult<float>> readBack;
    };

    SMCResult<void> openServiceLocked() TAVRIX_REQUIRES(m_lock);
    SMCResult<void> ensureConnectionLocked() TAVRIX_REQUIRES(m_lock);
    SMCResult<SMCKeyData_t> callSMCLocked(const SMCKeyData_t& request) TAVRIX_REQUIRES(m_lock);
    /// Every request's result as `callSMCLocked` gives it, in as few
    /// exchanges as the user client carries.
    std::vector<SMCResult<SMCKeyData_t>> callSMCBatchLocked(std::span<const SMCKeyData_t> requests)
        TAVRIX_REQUIRES(m_lock);
    SMCResult<KeyInfoCacheEntry> readKeyInfoLocked(SMCKey key) TAVRIX_REQUIRES(m_lock);
    /// `readKeyInfoLocked` for many keys: the ones not cached in one batch.
    std::vector<SMCResult<KeyInfoCacheEntry>> readKeyInfosLocked(std::span<const SMCKey> keys) TAVRIX_REQUIRES(m_lock);
    /// `readRawBytesLocked` for many keys, in two exchanges at most.
    std::vector<SMCResult<std::vector<std::uint8_t>>> readRawBytesBatchLocked(std::span<const SMCKey> keys)
        TAVRIX_REQUIRES(m_lock);
    /// `readFloatLocked` for many keys, in two exchanges at most.
    std::vector<SMCResult<float>> readFloatsLocked(std::span<const SMCKey> keys) TAVRIX_REQUIRES(m_lock);
    /// `writeFloatValueLocked` for many keys, in order, in two exchanges at
    /// most; every write is sent whatever became of the others.
    std::vector<SMCResult<void>> writeFloatValuesLocked(std::span<const std::pair<SMCKey, float>> writes)
        TAVRIX_REQUIRES(m_lock);
    /// `writeFloatValuesLocked`, then `readRawBytesBatchLocked`, in one batch:
    /// the records run in order, so the reads see the writes.
    WritesAndReads writeThenReadLocked(std::span<const std::pair<SMCKey, float>> writes, std::span<const SMCKey> reads)
        TAVRIX_REQUIRES(m_lock);
    /// The floats of raw values read for `keys`, whose key information is cached.
    std::vector<SMCResult<float>> decodeFloatsLocked(
        std::span<const SMCKey> keys, std::vector<SMCResult<std::vector<std::uint8_t>>> raw) TAVRIX_REQUIRES(m_lock);
    SMCResult<std::vector<std::uint8_t>> readRawBytesLocked(SMCKey key) TAVRIX_REQUIRES(m_lock);
    SMCResult<float> readFloatLocked(SMCKey key) TAVRIX_REQUIRES(m_lock);
    SMCResult<void> writeFloatValueLocked(float value, SMCKey key) TAVRIX_REQUIRES(m_lock);
    SMCResult<int> readFanCountLocked() TAVRIX_REQUIRES(m_lock);
    SMCResult<HardwareCapability> ensureCapabilityLocked() TAVRIX_REQUIRES(m_lock);
    /// Opens the connection if needed and discovers; fanless hardware is
    /// `fanlessHardwareUnsupported`, as every control operation must refuse it.
    SMCResult<HardwareCapability> ensureFanCapabilityLocked() TAVRIX_REQUIRES(m_lock);
    SMCResult<std::vector<FanInfo>> readFansLocked(int fanCount) TAVRIX_REQUIRES(m_lock);
    SMCResult<void> unlockDiagnosticModeLocked() TAVRIX_REQUIRES(m_lock);
    /// The unlock's write attempts, once the lock is known to be closed.
    SMCResult<void> writeDiagnosticUnlockLocked() TAVRIX_REQUIRES(m_lock);
    /// Writes the target and, in the same exchange, reads back the first
    /// `readBackFans` fans.
    SMCResult<WrittenTarget> writeFanTargetLocked(
        int fanIndex, double rpm, std::optional<double> acousticCeiling, int readBackFans) TAVRIX_REQUIRES(m_lock);
    /// The checks of a target write, the fan count included.
    SMCResult<void> checkFanTargetLocked(int fanIndex, double rpm, std::optional<double> acousticCeiling)
        TAVRIX_REQUIRES(m_lock);
    /// Sends every hand-back write whatever became of the others; the
    /// writes that failed, keys the controller does not have left out.
    std::vector<SMCError> restoreAutomaticControlLocked() TAVRIX_REQUIRES(m_lock);
    void closeConnectionLocked() TAVRIX_REQUIRES(m_lock);

    ReadinessCheckResult selfTestFailure(const SMCError& error) TAVRIX_EXCLUDES(m_lock);
    void restoreForSelfTest() TAVRIX_EXCLUDES(m_lock);

    const std::shared_ptr<SMCUserClient> m_userClient;
    const bool m_allowPrivilegedWrites;
    /// What the settings say when no service opens; empty for the usual text.
    const std::string m_unavailableReason;

    Mutex m_lock;
    SMCConnectionHandle m_connection TAVRIX_GUARDED_BY(m_lock) = 0;
    std::unordered_map<SMCKey, KeyInfoCacheEntry> m_keyInfoCache TAVRIX_GUARDED_BY(m_lock);
    std::optional<HardwareCapability> m_cachedCapability TAVRIX_GUARDED_BY(m_lock);
    std::vector<SMCKey> m_cachedSocKeys TAVRIX_GUARDED_BY(m_lock);
    std::vector<SMCKey> m_cachedSurfaceKeys TAVRIX_GUARDED_BY(m_lock);
};

} // namespace tavrix
