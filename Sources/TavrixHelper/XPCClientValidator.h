#pragma once

// Whether the process at the other end of a connection is the genuine
// application.

#include "SMCBridge/Common/TavrixConstants.h"
#include "TavrixHelper/AuditToken.h"
#include "TavrixHelper/CodeSignature.h"
#include "TavrixHelper/ExecutableHashCache.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tavrix {

/// The decision the command service asks for once per connection.
class ClientValidating {
public:
    virtual ~ClientValidating() = default;
    virtual bool isAuthorized(const AuditToken& auditToken, std::string_view teamIdentifier) const = 0;

protected:
    ClientValidating() = default;
    ClientValidating(const ClientValidating&) = default;
    ClientValidating& operator=(const ClientValidating&) = default;
};

/// Why the peer check turned a caller away, grouped by the check that did;
/// `accepted` when none did. The helper tells nobody, not even its log; the
/// reason is for the code and the tests that must know which check decided.
/// `description` says each in a line.
enum class ClientRefusal {
    accepted,
    // The requirement: what the caller's signature must attest.
    noTeam,
    noRequirement,
    noTeamKey,
    // Identity: still the process the bus recorded, as the helper sees it.
    processUnreadable,
    anotherProcess,
    foreignUserNamespace,
    userMismatch,
    groupMismatch,
    noApplicationGroup,
    notApplicationGroup,
    // Executable: the installed application, protected on disk.
    notTheApplication,
    unprotectedExecutable,
    notSetGroupID,
    // Signature: by the team's key, for these bytes.
    noSignature,
    badSignature,
    // Hardening: the hardened runtime.
    runsAsRoot,
    dumpable,
    traced,
    // Loader: the two forbidden capabilities.
    loaderVariable,
    foreignCode,
};

/// One line for a refusal, for test output and diagnostics.
std::string_view description(ClientRefusal refusal) noexcept;
std::ostream& operator<<(std::ostream& out, ClientRefusal refusal);

/// The peer check over /proc. A caller is the application when, all at once:
/// - it is still the process the bus recorded (same start time and user,
///   read before and after everything else, through one /proc directory
///   handle that stops answering if the process ends);
/// - it runs the installed application executable, and that file and every
///   directory above it belong to root (or the helper's own user) and are
///   writable by nobody else;
/// - it runs with the application's group, which the executable gives it
///   (set-group-id), and already had that group when it connected (the
///   token's group is one the bus recorded then): a process that connects
///   first and only then turns into the application by exec never had it;
/// - the executable carries a detached signature by the team's key for the
///   application's identifier and the team (see `CodeSignature`);
/// - it has made itself non-dumpable and nobody traces it (the hardened
///   runtime);
/// - it was not started with a loader-injection variable and has mapped no
///   executable code from a file someone else could have written (the two
///   forbidden capabilities).
/// Every failure refuses; `check` names the check that refused, and the
/// validator never says why to anyone else. A process running
/// as root is refused: /proc cannot show whether it is dumpable. So is one
/// in another user namespace than the helper's: there it can mount its own
/// files over the paths its maps show.
class XPCClientValidator final : public ClientValidating {
public:
    static constexpr std::string_view expectedBundleIdentifier = TavrixConstants::appBundleID;
    /// What stands in for "com.apple.security.cs.allow-dyld-environment-variables".
    static constexpr std::array<std::string_view, 3> forbiddenLoaderVariables = {
        "LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

    struct Configuration {
        /// The genuine application's executable, as the kernel names it
        /// (absolute, no symbolic links).
        std::string executablePath;
        /// The signing team's public key; absent trusts nobody.
        std::optional<CodeSignature::PublicKey> teamPublicKey;
        /// Where the process file system is mounted.
        std::string procRoot = "/proc";
        /// Users besides root who may own the executable, its directories
        /// and the libraries it maps (the helper's own user).
        std::vector<uid_t> trustedOwners;
        /// The group the executable belongs to and runs with (set-group-id);
        /// absent trusts nobody.
        std::optional<gid_t> applicationGroup;
    };

    explicit XPCClientValidator(Configuration configuration);

    /// The checks in order (requirement, identity, executable, signature,
    /// hardening, loader, and identity once more); the first refusal, or
    /// `accepted`.
    ClientRefusal check(const AuditToken& auditToken, std::string_view teamIdentifier) const;
    /// `check` answered `accepted`.
    bool isAuthorized(const AuditToken& auditToken, std::string_view teamIdentifier) const override;

    /// The group a build setting names: a decimal group id, or a group name
    /// looked up in the system's group database; absent when it names none.
    static std::optional<gid_t> groupFromSetting(std::string_view setting);

    /// Field 22 of /proc/<pid>/stat (clock ticks after boot); absent when the
    /// process does not exist or the file cannot be read.
    static std::optional<std::uint64_t> processStartTime(std::string_view procRoot, pid_t pid);
    /// The effective group in /proc/<pid>/status; absent when the process
    /// does not exist or the file cannot be read.
    static std::optional<gid_t> processEffectiveGroup(std::string_view procRoot, pid_t pid);

private:
    /// What the identity check read from /proc/<pid>/status, for the
    /// hardening check.
    struct ProcessStatus {
        std::uint64_t effectiveUser = 0;
        std::uint64_t tracer = 0;
    };

    // One per step of the peer check; each answers `accepted` when the caller
    // passes it. `process` is the caller's /proc/<pid> directory handle,
    // `running` its open executable.
    ClientRefusal checkRequirement(
        std::string_view teamIdentifier, const std::optional<std::string>& requirement) const;
    ClientRefusal checkIdentity(int process, const AuditToken& auditToken, ProcessStatus& status) const;
    ClientRefusal checkExecutable(int process, int running) const;
    ClientRefusal checkSignature(int running, const std::string& requirement) const;
    ClientRefusal checkHardening(int process, const ProcessStatus& status) const;
    ClientRefusal checkLoader(int process) const;

    bool isTrustedOwner(uid_t uid) const noexcept;
    bool isTrustedFile(const struct stat& status) const noexcept;
    bool isTrustedPath(const std::string& path) const;
    bool isInHelperUserNamespace(int processDirectory) const;
    bool hasTrustedCodeMappings(int processDirectory) const;

    Configuration m_configuration;
    // A cache, not state: the same file gives the same hash.
    mutable ExecutableHashCache m_executableHashes;
};

} // namespace tavrix
