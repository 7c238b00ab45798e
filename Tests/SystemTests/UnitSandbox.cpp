// Runs a command under the sandbox of a systemd service unit, as far as it
// can be set up without systemd, so that the whole-chain tests run the helper
// the way its unit confines it:
//
//   TavrixUnitSandbox [--sysfs DIR] UNIT_FILE COMMAND [ARGUMENT]…
//
// The unit's drop-ins (UNIT_FILE.d/*.conf beside it) are read after it, as
// systemd reads them. With --sysfs, DIR (laid out like /sys: a fixture
// tree) is mounted over /sys first, so that ProtectKernelTunables= and
// ReadWritePaths= act on it as they would on the machine's.
//
// Reproduced from the unit's [Service] section: a mount namespace of its own
// (PrivateMounts=) with the whole hierarchy read-only (ProtectSystem=strict,
// /dev and /sys excepted); /proc mounted again with hidepid= and subset=
// (ProtectProc=, ProcSubset=); a network namespace of its own
// (PrivateNetwork=); /sys read-only (ProtectKernelTunables=) but for the
// paths of ReadWritePaths= ("-": when they exist), each mounted on itself
// and made writable, as systemd does; the capability bounding set (CapabilityBoundingSet=);
// no_new_privs (NoNewPrivileges=); the umask (UMask=); and one seccomp filter
// for the native architecture (SystemCallArchitectures=native) with the
// allowed system calls (SystemCallFilter=, groups expanded by
// `systemd-analyze syscall-filter`), socket families (RestrictAddressFamilies=)
// and no writable executable memory (MemoryDenyWriteExecute=), other calls
// failing with SystemCallErrorNumber=. Not reproduced: the private /tmp and
// home views (the tests keep their sockets in /tmp), devices, /proc/sys and
// the other Protect…/Restrict… switches, which take away things the helper
// never touches.
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <linux/mount.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what, int error = errno)
{
    std::fprintf(stderr, "TavrixUnitSandbox: %s: %s\n", what.c_str(), std::strerror(error));
    std::exit(126);
}

void readServiceFile(const std::string& path, std::multimap<std::string, std::string>& settings)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    bool inService = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inService = line == "[Service]";
            continue;
        }
        const auto eq = line.find('=');
        if (inService && eq != std::string::npos)
            settings.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
}

// The unit file, then its drop-ins in the order of their names.
std::multimap<std::string, std::string> readService(const char* path)
{
    std::multimap<std::string, std::string> settings;
    readServiceFile(path, settings);
    const std::filesystem::path dropIns = std::string(path) + ".d";
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dropIns, error))
        if (entry.path().extension() == ".conf")
            names.insert(entry.path().string());
    for (const std::string& name : names)
        readServiceFile(name, settings);
    return settings;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::string last(const std::multimap<std::string, std::string>& settings, const std::string& key)
{
    std::string value;
    for (auto [it, end] = settings.equal_range(key); it != end; ++it)
        value = it->second;
    return value;
}

bool yes(const std::string& value) { return value == "yes" || value == "true" || value == "1" || value == "on"; }

// The system calls a name stands for: itself, or a group's members,
// expanded recursively.
void expand(const std::string& name, std::set<std::string>& calls)
{
    if (name.empty() || name[0] != '@') {
        calls.insert(name);
        return;
    }
    const std::string command = "systemd-analyze syscall-filter " + name;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        fail("systemd-analyze");
    char line[256];
    bool first = true;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string entry = words(line).empty() ? std::string() : words(line).front();
        if (first) { // the group's own name
            first = false;
            continue;
        }
        if (entry.empty() || entry[0] == '#')
            continue;
        expand(entry, calls);
    }
    if (::pclose(pipe) != 0)
        fail("systemd-analyze syscall-filter " + name, EINVAL);
}

void setReadOnly(const char* path, bool readOnly)
{
    mount_attr attributes{};
    (readOnly ? attributes.attr_set : attributes.attr_clr) = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, path, AT_RECURSIVE, &attributes, sizeof attributes) != 0)
        fail(std::string(readOnly ? "read-only " : "writable ") + path);
}

void mountNamespace(const std::multimap<std::string, std::string>& settings, const char* sysfs)
{
    int flags = CLONE_NEWNS;
    if (yes(last(settings, "PrivateNetwork")))
        flags |= CLONE_NEWNET;
    if (::unshare(flags) != 0)
        fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("private mounts");
    if (sysfs != nullptr && ::mount(sysfs, "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail(std::string("mount ") + sysfs + " over /sys");
    if (last(settings, "ProtectSystem") == "strict") {
        setReadOnly("/", true);
        mount_attr writable{};
        writable.attr_clr = MOUNT_ATTR_RDONLY;
        for (const char* api : {"/dev", "/sys"})
            (void)::syscall(SYS_mount_setattr, AT_FDCWD, api, AT_RECURSIVE, &writable, sizeof writable);
    }
    if (yes(last(settings, "ProtectKernelTunables")))
        setReadOnly("/sys", true);
    for (auto [it, end] = settings.equal_range("ReadWritePaths"); it != end; ++it) {
        for (std::string path : words(it->second)) {
            const bool optional = path.starts_with('-');
            if (optional)
                path.erase(0, 1);
            struct stat status { };
            if (::stat(path.c_str(), &status) != 0) {
                if (optional)
                    continue;
                fail("ReadWritePaths " + path);
            }
            if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail("mount " + path + " on itself");
            setReadOnly(path.c_str(), false);
        }
    }
    std::string procOptions;
    if (const std::string protect = last(settings, "ProtectProc"); !protect.empty() && protect != "default")
        procOptions = "hidepid=" + protect;
    if (const std::string subset = last(settings, "ProcSubset"); subset == "pid")
        procOptions += std::string(procOptions.empty() ? "" : ",") + "subset=pid";
    if (!procOptions.empty()
        && ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, procOptions.c_str()) != 0)
        fail("mount /proc with " + procOptions);
}

void capabilities(const std::multimap<std::string, std::string>& settings)
{
    const auto range = settings.equal_range("CapabilityBoundingSet");
    if (range.first == range.second)
        return;
    std::set<int> keep;
    for (auto it = range.first; it != range.second; ++it) {
        for (const std::string& name : words(it->second)) {
            // The names CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH are the ones
            // this project's unit uses.
            static const std::map<std::string, int> known = {{"CAP_SYS_PTRACE", CAP_SYS_PTRACE},
                {"CAP_DAC_READ_SEARCH", CAP_DAC_READ_SEARCH}, {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
                {"CAP_SYS_ADMIN", CAP_SYS_ADMIN}};
            const auto found = known.find(name);
            if (found == known.end())
                fail("unknown capability " + name, EINVAL);
            keep.insert(found->second);
        }
    }
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (keep.count(cap) == 0 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            fail("dropping capability " + std::to_string(cap));
}

// libseccomp's SCMP_A… macros are C compound literals.
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    scmp_arg_cmp compare{};
    compare.arg = index;
    compare.op = op;
    compare.datum_a = a;
    compare.datum_b = b;
    return compare;
}

void systemCallFilter(const std::multimap<std::string, std::string>& settings)
{
    std::set<std::string> allowed;
    bool filtered = false;
    for (auto [it, end] = settings.equal_range("SystemCallFilter"); it != end; ++it) {
        std::string value = it->second;
        const bool deny = !value.empty() && value[0] == '~';
        std::set<std::string> calls;
        for (const std::string& name : words(deny ? value.substr(1) : value))
            expand(name, calls);
        if (deny) {
            for (const std::string& call : calls)
                allowed.erase(call);
        } else {
            filtered = true;
            allowed.insert(calls.begin(), calls.end());
        }
    }
    if (!filtered)
        return;
    int errorNumber = EPERM;
    if (const std::string number = last(settings, "SystemCallErrorNumber"); number == "EACCES")
        errorNumber = EACCES;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(errorNumber)));
    if (filter == nullptr)
        fail("seccomp_init");

    const bool onlyUnix = last(settings, "RestrictAddressFamilies") == "AF_UNIX";
    const bool noWriteExecute = yes(last(settings, "MemoryDenyWriteExecute"));
    for (const std::string& call : allowed) {
        const int number = seccomp_syscall_resolve_name(call.c_str());
        if (number == __NR_SCMP_ERROR)
            continue; // another architecture's call
        int r = 0;
        if (call == "socket" && onlyUnix) {
            r = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1, argument(0, SCMP_CMP_EQ, AF_UNIX));
        } else if (noWriteExecute && call == "mmap") {
            r = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1, argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
            if (r == 0)
                r = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1, argument(2, SCMP_CMP_MASKED_EQ, PROT_WRITE, 0));
        } else if (noWriteExecute && (call == "mprotect" || call == "pkey_mprotect")) {
            r = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 1, argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
        } else {
            r = seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0);
        }
        if (r != 0)
            fail("seccomp rule for " + call, -r);
    }
    if (const int r = seccomp_load(filter); r != 0)
        fail("seccomp_load", -r);
    seccomp_release(filter);
}

} // namespace

int main(int argc, char** argv)
{
    const char* sysfs = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--sysfs") == 0) {
        sysfs = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: TavrixUnitSandbox [--sysfs DIR] UNIT_FILE COMMAND [ARGUMENT]...\n");
        return 2;
    }
    const auto settings = readService(argv[1]);
    mountNamespace(settings, sysfs);
    capabilities(settings);
    if (const std::string mask = last(settings, "UMask"); !mask.empty())
        ::umask(static_cast<mode_t>(std::strtoul(mask.c_str(), nullptr, 8)));
    if (yes(last(settings, "NoNewPrivileges")) && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail("no_new_privs");
    systemCallFilter(settings); // last: it may forbid what the steps above need
    ::execv(argv[2], argv + 2);
    fail(std::string("exec ") + argv[2]);
}
