#pragma once

#include "SMCBridge/Common/Mutex.h"
#include "TavrixHelper/CodeSignature.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <sys/types.h>

namespace tavrix {

/// The hash of the last executable the peer check hashed, kept while the
/// file is unchanged. The application is tens of megabytes: a client that
/// the helper refuses and that keeps connecting again would otherwise have
/// it hashed for every connection.
///
/// A file counts as unchanged while its device, inode, size, modification
/// and status-change times are those it had when it was hashed. The kernel
/// stamps those times with a coarse clock, so a write right after another
/// may leave them as they were; a file changed less than `settlingTime`
/// ago is therefore hashed on every call and never kept (as git treats a
/// racily clean index entry).
class ExecutableHashCache {
public:
    static constexpr std::chrono::seconds defaultSettlingTime{2};

    explicit ExecutableHashCache(std::chrono::nanoseconds settlingTime = defaultSettlingTime);

    /// The file's hash (see `CodeSignature::hashFile`), from the cache when
    /// it is unchanged since it was hashed; absent when it cannot be read.
    std::optional<CodeSignature::Hash> hash(int fd) TAVRIX_EXCLUDES(m_lock);

    /// How many times a file was read and hashed, for the tests.
    std::uint64_t hashesComputed() const TAVRIX_EXCLUDES(m_lock);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        long changedNanoseconds = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct Entry {
        Identity identity;
        CodeSignature::Hash hash;
    };

    static std::optional<Identity> identityOf(int fd);
    bool hasSettled(const Identity& identity) const;

    std::chrono::nanoseconds m_settlingTime;
    mutable Mutex m_lock;
    std::optional<Entry> m_entry TAVRIX_GUARDED_BY(m_lock);
    std::uint64_t m_hashesComputed TAVRIX_GUARDED_BY(m_lock) = 0;
};

} // namespace tavrix
