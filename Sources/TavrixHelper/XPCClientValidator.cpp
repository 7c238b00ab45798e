#include "TavrixHelper/XPCClientValidator.h"

#include "SMCBridge/Common/ReadAll.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }

private:
    int m_fd;
};

// A whole file below a /proc/<pid> directory handle. /proc files report no
// size, so it reads until the end.
std::optional<std::string> readProcFile(int directory, const char* name, std::size_t limit = 1 << 22)
{
    FileDescriptor fd(openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid())
        return std::nullopt;
    auto content = readAll(fd.get(), limit + 1);
    if (!content || content->size() > limit)
        return std::nullopt;
    return std::move(content).value();
}

std::optional<std::uint64_t> startTimeFromStat(const std::string& stat)
{
    // The command name in parentheses may hold spaces and parentheses itself;
    // the fields after the last ')' are plain. Start time is field 22, the
    // 20th after the name.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> startTimeAt(int directory)
{
    auto stat = readProcFile(directory, "stat");
    if (!stat)
        return std::nullopt;
    return startTimeFromStat(*stat);
}

// The numbers after "Key:" in /proc/<pid>/status.
std::optional<std::vector<std::uint64_t>> statusNumbers(const std::string& status, std::string_view key)
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::vector<std::uint64_t> numbers;
        std::uint64_t value = 0;
        while (fields >> value)
            numbers.push_back(value);
        if (numbers.empty())
            return std::nullopt;
        return numbers;
    }
    return std::nullopt;
}

std::optional<std::string> readLink(int directory, const char* name)
{
    std::string target(4096, '\0');
    const ssize_t length = readlinkat(directory, name, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path, std::size_t limit)
{
    // Not blocking on a FIFO, and nothing but a regular file counts.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat info { };
    if (!fd.isValid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // One byte more than the limit, so that the caller can tell a file that
    // is too long.
    const auto content = readAll(fd.get(), limit + 1);
    if (!content)
        return std::nullopt;
    return std::vector<std::uint8_t>(content->begin(), content->end());
}

constexpr bool refused(ClientRefusal refusal) noexcept { return refusal != ClientRefusal::accepted; }

} // namespace

std::string_view description(ClientRefusal refusal) noexcept
{
    switch (refusal) {
    case ClientRefusal::accepted:
        return "accepted";
    case ClientRefusal::noTeam:
        return "no signing team is named";
    case ClientRefusal::noRequirement:
        return "no code-signing requirement for the team";
    case ClientRefusal::noTeamKey:
        return "no team key is configured";
    case ClientRefusal::processUnreadable:
        return "the process is gone, or /proc does not show it";
    case ClientRefusal::anotherProcess:
        return "not the process the bus recorded (another start time)";
    case ClientRefusal::foreignUserNamespace:
        return "runs in another user namespace than the helper";
    case ClientRefusal::userMismatch:
        return "runs as another user than the bus recorded";
    case ClientRefusal::groupMismatch:
        return "runs with another group than the bus recorded";
    case ClientRefusal::noApplicationGroup:
        return "no application group is configured";
    case ClientRefusal::notApplicationGroup:
        return "did not have the application's group when it connected";
    case ClientRefusal::notTheApplication:
        return "does not run the installed application";
    case ClientRefusal::unprotectedExecutable:
        return "the executable or a directory above it can be replaced by others";
    case ClientRefusal::notSetGroupID:
        return "the executable does not hand out the application's group";
    case ClientRefusal::noSignature:
        return "no signature beside the executable";
    case ClientRefusal::badSignature:
        return "the signature is not the team's for these bytes";
    case ClientRefusal::runsAsRoot:
        return "runs as root, where being non-dumpable cannot be seen";
    case ClientRefusal::dumpable:
        return "has not made itself non-dumpable";
    case ClientRefusal::traced:
        return "is traced";
    case ClientRefusal::loaderVariable:
        return "was started with a loader-injection variable";
    case ClientRefusal::foreignCode:
        return "maps code from a file others could have written";
    }
    return "unknown refusal";
}

std::ostream& operator<<(std::ostream& out, ClientRefusal refusal) { return out << description(refusal); }

XPCClientValidator::XPCClientValidator(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

std::optional<std::uint64_t> XPCClientValidator::processStartTime(std::string_view procRoot, pid_t pid)
{
    const std::string path = std::string(procRoot) + "/" + std::to_string(pid);
    FileDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isValid())
        return std::nullopt;
    return startTimeAt(directory.get());
}

bool XPCClientValidator::isTrustedOwner(uid_t uid) const noexcept
{
    return uid == 0
        || std::find(m_configuration.trustedOwners.begin(), m_configuration.trustedOwners.end(), uid)
        != m_configuration.trustedOwners.end();
}

bool XPCClientValidator::isTrustedFile(const struct stat& status) const noexcept
{
    return isTrustedOwner(status.st_uid) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool XPCClientValidator::isTrustedPath(const std::string& path) const
{
    // The file and every directory above it: whoever can write any of them
    // can replace what the path names. A world-writable directory with the
    // sticky bit (/tmp) is the one exception: when root owns it, only the
    // owner of an entry can rename or remove that entry, so a trusted entry
    // in it stays put.
    if (path.empty() || path.front() != '/')
        return false;
    std::string current = path;
    bool childIsTrusted = false;
    for (;;) {
        struct stat status { };
        if (lstat(current.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            return false;
        const bool protectsTrustedChild =
            childIsTrusted && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
        if (!isTrustedFile(status) && !protectsTrustedChild)
            return false;
        childIsTrusted = isTrustedFile(status);
        if (current == "/")
            return true;
        const auto slash = current.rfind('/');
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

bool XPCClientValidator::isInHelperUserNamespace(int processDirectory) const
{
    struct stat own { };
    struct stat theirs { };
    const std::string ownPath = m_configuration.procRoot + "/self/ns/user";
    if (stat(ownPath.c_str(), &own) != 0 || fstatat(processDirectory, "ns/user", &theirs, 0) != 0)
        return false;
    return own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino;
}

bool XPCClientValidator::hasTrustedCodeMappings(int processDirectory) const
{
    const auto maps = readProcFile(processDirectory, "maps", 1 << 24);
    if (!maps)
        return false;
    std::set<std::string> checked;
    std::istringstream lines(*maps);
    std::string line;
    while (std::getline(lines, line)) {
        // address perms offset dev inode [path]
        std::istringstream fields(line);
        std::string address, perms, offset, device, inode;
        if (!(fields >> address >> perms >> offset >> device >> inode))
            return false;
        if (perms.size() < 3 || perms[2] != 'x')
            continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path.front() != '/')
            continue; // anonymous code, the vDSO
        // Code from a file that was replaced or removed cannot be checked.
        if (path.ends_with(" (deleted)"))
            return false;
        if (!checked.insert(path).second)
            continue;
        if (!isTrustedPath(path))
            return false;
    }
    return true;
}

std::optional<gid_t> XPCClientValidator::processEffectiveGroup(std::string_view procRoot, pid_t pid)
{
    const std::string path = std::string(procRoot) + "/" + std::to_string(pid) + "/status";
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid())
        return std::nullopt;
    // "Gid:" comes early in a status file of a few kilobytes.
    const auto content = readAll(fd.get(), 1 << 16);
    if (!content)
        return std::nullopt;
    std::istringstream status(*content);
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Gid:"))
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0;
        unsigned long effective = 0;
        if (fields >> real >> effective)
            return static_cast<gid_t>(effective);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<gid_t> XPCClientValidator::groupFromSetting(std::string_view setting)
{
    if (setting.empty())
        return std::nullopt;
    if (std::all_of(setting.begin(), setting.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned long long value = 0;
        const auto [end, error] = std::from_chars(setting.data(), setting.data() + setting.size(), value);
        // The largest id is the kernel's "no group".
        if (error != std::errc() || end != setting.data() + setting.size()
            || value >= std::numeric_limits<gid_t>::max())
            return std::nullopt;
        return static_cast<gid_t>(value);
    }
    const std::string name(setting);
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

ClientRefusal XPCClientValidator::checkRequirement(
    std::string_view teamIdentifier, const std::optional<std::string>& requirement) const
{
    // No team, no client.
    if (teamIdentifier.empty())
        return ClientRefusal::noTeam;
    if (!requirement)
        return ClientRefusal::noRequirement;
    if (!m_configuration.teamPublicKey)
        return ClientRefusal::noTeamKey;
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::checkIdentity(int process, const AuditToken& auditToken, ProcessStatus& status) const
{
    const auto start = startTimeAt(process);
    if (!start)
        return ClientRefusal::processUnreadable;
    if (*start != auditToken.startTime())
        return ClientRefusal::anotherProcess;
    // Everything after this reads the process through the helper's eyes: file
    // paths in its maps, the owner of its /proc files. In a user namespace
    // of its own (which any user may make) it can mount its own files over
    // system paths and decide what "root" means for it, so neither says
    // anything; only a caller in the helper's user namespace is judged.
    if (!isInHelperUserNamespace(process))
        return ClientRefusal::foreignUserNamespace;

    const auto statusText = readProcFile(process, "status");
    if (!statusText)
        return ClientRefusal::processUnreadable;
    const auto uids = statusNumbers(*statusText, "Uid");
    const auto gids = statusNumbers(*statusText, "Gid");
    const auto tracer = statusNumbers(*statusText, "TracerPid");
    if (!uids || uids->size() < 2 || !gids || gids->size() < 2 || !tracer)
        return ClientRefusal::processUnreadable;
    if ((*uids)[1] != auditToken.uid())
        return ClientRefusal::userMismatch;
    if ((*gids)[1] != auditToken.gid())
        return ClientRefusal::groupMismatch;
    // The application's group, had since the connection was made: only the
    // set-group-id executable hands it out.
    if (!m_configuration.applicationGroup)
        return ClientRefusal::noApplicationGroup;
    if (auditToken.gid() != *m_configuration.applicationGroup)
        return ClientRefusal::notApplicationGroup;
    status = ProcessStatus{.effectiveUser = (*uids)[1], .tracer = (*tracer)[0]};
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::checkExecutable(int process, int running) const
{
    // The installed executable, protected on disk, and the one that hands
    // out the application's group.
    const auto executable = readLink(process, "exe");
    if (!executable || *executable != m_configuration.executablePath || running < 0)
        return ClientRefusal::notTheApplication;
    struct stat runningStatus { };
    struct stat installedStatus { };
    if (fstat(running, &runningStatus) != 0 || stat(m_configuration.executablePath.c_str(), &installedStatus) != 0)
        return ClientRefusal::notTheApplication;
    if (runningStatus.st_dev != installedStatus.st_dev || runningStatus.st_ino != installedStatus.st_ino)
        return ClientRefusal::notTheApplication;
    if (!S_ISREG(runningStatus.st_mode) || !isTrustedFile(runningStatus)
        || !isTrustedPath(m_configuration.executablePath))
        return ClientRefusal::unprotectedExecutable;
    // The identity check has made sure there is an application group.
    if (runningStatus.st_gid != *m_configuration.applicationGroup || (runningStatus.st_mode & S_ISGID) == 0)
        return ClientRefusal::notSetGroupID;
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::checkSignature(int running, const std::string& requirement) const
{
    // Signed by the team for the application's identifier, over the bytes
    // the process runs.
    const auto signatureBytes =
        readSmallFile(CodeSignature::signaturePath(m_configuration.executablePath), CodeSignature::signatureSize);
    if (!signatureBytes || signatureBytes->size() != CodeSignature::signatureSize)
        return ClientRefusal::noSignature;
    CodeSignature::Signature signature{};
    std::copy(signatureBytes->begin(), signatureBytes->end(), signature.begin());
    const auto hash = m_executableHashes.hash(running);
    if (!hash
        || !CodeSignature::verify(
            signature, CodeSignature::signedMessage(requirement, *hash), *m_configuration.teamPublicKey))
        return ClientRefusal::badSignature;
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::checkHardening(int process, const ProcessStatus& status) const
{
    // The hardened runtime: non-dumpable, not traced. The kernel hands the
    // files of a non-dumpable process's /proc directory to root; for a
    // process running as root that says nothing, so it is refused.
    struct stat processStatus { };
    if (fstatat(process, "status", &processStatus, 0) != 0)
        return ClientRefusal::processUnreadable;
    if (status.effectiveUser == 0)
        return ClientRefusal::runsAsRoot;
    if (processStatus.st_uid != 0)
        return ClientRefusal::dumpable;
    if (status.tracer != 0)
        return ClientRefusal::traced;
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::checkLoader(int process) const
{
    // The forbidden capabilities: loader injection through the environment
    // it was started with, and code mapped from files others could write.
    const auto environment = readProcFile(process, "environ");
    if (!environment)
        return ClientRefusal::processUnreadable;
    std::size_t position = 0;
    while (position < environment->size()) {
        auto end = environment->find('\0', position);
        if (end == std::string::npos)
            end = environment->size();
        const std::string_view entry(environment->data() + position, end - position);
        for (std::string_view variable : forbiddenLoaderVariables) {
            if (entry.size() > variable.size() && entry.starts_with(variable) && entry[variable.size()] == '=')
                return ClientRefusal::loaderVariable;
        }
        position = end + 1;
    }
    if (!hasTrustedCodeMappings(process))
        return ClientRefusal::foreignCode;
    return ClientRefusal::accepted;
}

ClientRefusal XPCClientValidator::check(const AuditToken& auditToken, std::string_view teamIdentifier) const
{
    const auto requirement = TavrixConstants::clientCodeSigningRequirement(teamIdentifier);
    if (const auto refusal = checkRequirement(teamIdentifier, requirement); refused(refusal))
        return refusal;

    // The caller's running code. The directory handle is bound to the
    // process: if it ends, reads through it fail even when its id is reused.
    const pid_t pid = auditToken.pid();
    if (pid <= 0)
        return ClientRefusal::processUnreadable;
    const std::string processPath = m_configuration.procRoot + "/" + std::to_string(pid);
    FileDescriptor process(open(processPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process.isValid())
        return ClientRefusal::processUnreadable;
    ProcessStatus status;
    if (const auto refusal = checkIdentity(process.get(), auditToken, status); refused(refusal))
        return refusal;

    // One open file for the executable: the file compared with the installed
    // one is the file whose bytes are hashed.
    FileDescriptor running(openat(process.get(), "exe", O_RDONLY | O_CLOEXEC));
    if (const auto refusal = checkExecutable(process.get(), running.get()); refused(refusal))
        return refusal;
    if (const auto refusal = checkSignature(running.get(), *requirement); refused(refusal))
        return refusal;
    if (const auto refusal = checkHardening(process.get(), status); refused(refusal))
        return refusal;
    if (const auto refusal = checkLoader(process.get()); refused(refusal))
        return refusal;

    // Still the same process after all of the above.
    const auto startAfter = startTimeAt(process.get());
    if (!startAfter)
        return ClientRefusal::processUnreadable;
    return *startAfter == auditToken.startTime() ? ClientRefusal::accepted : ClientRefusal::anotherProcess;
}

bool XPCClientValidator::isAuthorized(const AuditToken& auditToken, std::string_view teamIdentifier) const
{
    return check(auditToken, teamIdentifier) == ClientRefusal::accepted;
}

} // namespace tavrix
