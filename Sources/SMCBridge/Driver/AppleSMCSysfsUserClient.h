#pragma once

/// @file
/// The SMC user client over the Linux kernel's applesmc driver (Intel Macs).

#include "SMCBridge/Common/Mutex.h"
#include "SMCBridge/Driver/SMCUserClient.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"
#include "SMCBridge/Keys/SMCKey.h"
#include "SMCBridge/Keys/SMCKeyData.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrix {

/// Answers the SMC record exchanges from the files the kernel's applesmc
/// driver publishes under <sysfs>/devices/platform/applesmc.768/, as the
/// SMC itself would answer them:
///
/// | key | file | type |
/// |---|---|---|
/// | "#KEY" | `key_count` (only when `key_at_index` may be written) | "ui32" |
/// | "FNum" | the number of `fanN_input` files | "ui8 " |
/// | "FS! " | bit N−1 from each `fanN_manual` | "ui16" |
/// | "F<i>Ac", "F<i>Mn", "F<i>Mx", "F<i>Sf", "F<i>Tg" | `fan<i+1>_input`, `_min`, `_max`, `_safe`, `_output` (RPM) | "flt " |
/// | "F<i>Md" | `fan<i+1>_manual` | "ui8 " |
/// | the label of `tempN_label` | `tempN_input` (millidegrees Celsius) | "flt " |
/// | any other key | through the `key_at_index` cursor, when it may be written (root) | the SMC's |
///
/// "F<i>Mn", "F<i>Tg", "F<i>Md" and "FS! " are written through their files;
/// other keys are not writable. "Ftst" is never offered: the kernel has no
/// way to write it, and the live driver needs no unlock without it.
///
/// A file that reads as no number reads as not-a-number ("flt " keys) or
/// fails (integer keys). A failed file operation is the SMC's result code
/// equal to its errno (EIO 5, EACCES 13, EINVAL 22, …); a missing file is
/// "no such key" (132); ENODEV, ENXIO or the device's folder gone make the
/// handle stale (`SMCIOReturn::notOpen`) until it is closed and reopened.
/// The open lists the folder once for the fan and label files; a label that
/// is listed but cannot be read fails it (`SMCIOReturn::error`), and so does
/// a folder that cannot be listed.
/// Any thread may call.
class AppleSMCSysfsUserClient final : public SMCUserClient {
public:
    /// Where the device lives under the sysfs root.
    static constexpr std::string_view devicePath = "devices/platform/applesmc.768";
    /// The kernel creates files for at most this many fans.
    static constexpr int maximumFanCount = 10;

    /// The device under this sysfs root ("/sys" on a machine).
    explicit AppleSMCSysfsUserClient(std::string_view sysfsRoot);
    /// The device's files through `files` (its paths are relative to the
    /// device's folder).
    explicit AppleSMCSysfsUserClient(std::shared_ptr<SysfsFileAccess> files);

    /// Whether the device's folder exists under this sysfs root.
    static bool deviceExists(std::string_view sysfsRoot);
    /// The device's folder under this sysfs root.
    static std::string deviceDirectory(std::string_view sysfsRoot);

    Result<SMCConnectionHandle, SMCIOReturn> openService(std::string_view serviceClass) override
        TAVRIX_EXCLUDES(m_lock);
    SMCIOReturn callStructMethod(SMCConnectionHandle connection, std::uint32_t selector,
        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override TAVRIX_EXCLUDES(m_lock);
    void closeService(SMCConnectionHandle connection) override TAVRIX_EXCLUDES(m_lock);

private:
    enum class Source : std::uint8_t {
        keyCount,
        fanCount,
        manualMask,
        fanSpeed,
        fanMode,
        temperature,
        cursor
    };

    /// Where one key's value comes from.
    struct KeySource {
        Source source = Source::cursor;
        std::string path; ///< the file, for fan speeds, modes and temperatures
        std::uint32_t dataSize = 0;
        std::uint32_t dataType = 0; ///< type code, most significant first
        bool writable = false;
        std::uint32_t cursorIndex = 0; ///< for `cursor`
    };

    /// A key seen through the cursor.
    struct CursorEntry {
        std::string name;
        std::optional<std::uint32_t> dataSize;
        std::optional<std::uint32_t> dataType;
    };

    /// What an open handle learnt from the device when it was opened.
    struct Connection {
        bool stale = false;
        int fanCount = 0;
        std::map<SMCKey, std::string, bool (*)(SMCKey, SMCKey)> temperatureFiles{keyCodeLess};
        bool cursorUsable = false;
        std::unordered_map<std::uint32_t, CursorEntry> cursorEntries;
    };

    /// The SMC's answer: a reply with its result code, or a stale handle.
    struct Answer {
        SMCKeyData_t reply;
        bool stale = false;
    };

    static bool keyCodeLess(SMCKey a, SMCKey b) { return a.rawValue() < b.rawValue(); }

    Answer answerLocked(Connection& connection, const SMCKeyData_t& request) TAVRIX_REQUIRES(m_lock);
    Answer readValueLocked(Connection& connection, const SMCKeyData_t& request, const KeySource& source)
        TAVRIX_REQUIRES(m_lock);
    Answer writeValueLocked(Connection& connection, const SMCKeyData_t& request, const KeySource& source)
        TAVRIX_REQUIRES(m_lock);
    Answer keyAtIndexLocked(Connection& connection, const SMCKeyData_t& request) TAVRIX_REQUIRES(m_lock);

    /// Where the key's value comes from; an error answer when it has none.
    Result<KeySource, Answer> findKeyLocked(Connection& connection, const SMCKeyData_t& request)
        TAVRIX_REQUIRES(m_lock);
    Result<std::uint32_t, SysfsFileError> findCursorIndexLocked(Connection& connection, SMCKey key)
        TAVRIX_REQUIRES(m_lock);
    Result<std::string, SysfsFileError> cursorNameLocked(Connection& connection, std::uint32_t index)
        TAVRIX_REQUIRES(m_lock);
    /// One file of the cursor's group, read with the cursor at `index`.
    Result<std::string, SysfsFileError> readAtCursorLocked(std::uint32_t index, std::string_view file)
        TAVRIX_REQUIRES(m_lock);
    Result<std::uint32_t, SysfsFileError> cursorKeyCountLocked() TAVRIX_REQUIRES(m_lock);

    /// The answer to a failed file operation on `request`.
    Answer failureLocked(const SMCKeyData_t& request, SysfsFileError error) TAVRIX_REQUIRES(m_lock);

    const std::shared_ptr<SysfsFileAccess> m_files;
    Mutex m_lock;
    std::unordered_map<SMCConnectionHandle, Connection> m_connections TAVRIX_GUARDED_BY(m_lock);
    SMCConnectionHandle m_nextHandle TAVRIX_GUARDED_BY(m_lock) = 1;
};

} // namespace tavrix
