#include "TavrixHelper/ExecutableHashCache.h"

#include <sys/stat.h>

namespace tavrix {

ExecutableHashCache::ExecutableHashCache(std::chrono::nanoseconds settlingTime)
    : m_settlingTime(settlingTime)
{ }

std::optional<ExecutableHashCache::Identity> ExecutableHashCache::identityOf(int fd)
{
    struct stat status { };
    if (fstat(fd, &status) != 0)
        return std::nullopt;
    return Identity{
        .device = status.st_dev,
        .inode = status.st_ino,
        .size = status.st_size,
        .modifiedSeconds = status.st_mtim.tv_sec,
        .modifiedNanoseconds = status.st_mtim.tv_nsec,
        .changedSeconds = status.st_ctim.tv_sec,
        .changedNanoseconds = status.st_ctim.tv_nsec,
    };
}

bool ExecutableHashCache::hasSettled(const Identity& identity) const
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const auto toDuration = [](std::int64_t seconds, long nanoseconds) {
        return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    };
    const auto latest = std::max(toDuration(identity.modifiedSeconds, identity.modifiedNanoseconds),
        toDuration(identity.changedSeconds, identity.changedNanoseconds));
    return toDuration(now.tv_sec, now.tv_nsec) - latest >= m_settlingTime;
}

std::optional<CodeSignature::Hash> ExecutableHashCache::hash(int fd)
{
    const auto before = identityOf(fd);
    if (!before)
        return std::nullopt;
    {
        MutexLock lock(m_lock);
        if (m_entry && m_entry->identity == *before && hasSettled(*before))
            return m_entry->hash;
    }
    const auto hash = CodeSignature::hashFile(fd);
    const auto after = identityOf(fd);
    MutexLock lock(m_lock);
    ++m_hashesComputed;
    // Kept only when nothing changed the file while it was read.
    if (hash && after && *after == *before && hasSettled(*after))
        m_entry = Entry{*after, *hash};
    return hash;
}

std::uint64_t ExecutableHashCache::hashesComputed() const
{
    MutexLock lock(m_lock);
    return m_hashesComputed;
}

} // namespace tavrix
