#include "TavrixHelper/XPCClientValidator.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using testing::TestProcess;

constexpr uid_t nobody = 65534;
constexpr const char* team = TAVRIX_TEST_TEAM_ID;

std::string canonicalClient() { return fs::canonical(TAVRIX_TEST_CLIENT).string(); }

CodeSignature::PublicKey teamKey()
{
    std::ifstream file(TAVRIX_TEST_PUBLIC_KEY_FILE);
    std::string text;
    file >> text;
    return CodeSignature::publicKeyFromHex(text).value();
}

constexpr gid_t applicationGroup = TAVRIX_TEST_APPLICATION_GID;

XPCClientValidator validatorFor(const std::string& executable)
{
    return XPCClientValidator({.executablePath = executable,
        .teamPublicKey = teamKey(),
        .procRoot = "/proc",
        .trustedOwners = {},
        .applicationGroup = applicationGroup});
}

int run(const std::vector<std::string>& arguments)
{
    TestProcess::Options options;
    options.arguments = arguments;
    TestProcess process(options);
    return process.wait().value_or(-1);
}

// A client waiting on its input, started as `user` unless told otherwise.
struct Client {
    explicit Client(std::vector<std::string> arguments, std::vector<std::string> environment = {},
        std::optional<uid_t> user = nobody, bool waitForReady = true)
        : process(options(std::move(arguments), std::move(environment), user))
    {
        ready = waitForReady ? process.readLine() == "ready" : process.started();
    }

    static TestProcess::Options options(
        std::vector<std::string> arguments, std::vector<std::string> environment, std::optional<uid_t> user)
    {
        TestProcess::Options result;
        result.arguments = std::move(arguments);
        result.extraEnvironment = std::move(environment);
        result.user = user;
        result.group = user;
        return result;
    }

    AuditToken token() const
    {
        const pid_t pid = process.pid();
        const auto start = XPCClientValidator::processStartTime("/proc", pid).value_or(0);
        struct stat info { };
        const uid_t user = stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) == 0 ? userId : 0;
        // The group the process runs with, as the bus would have recorded
        // it for a process that connected after it started.
        return AuditToken::make(
            pid, user, XPCClientValidator::processEffectiveGroup("/proc", pid).value_or(static_cast<gid_t>(-1)), start);
    }

    TestProcess process;
    bool ready = false;
    uid_t userId = nobody;
};

class XPCClientValidatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the clients run as another user";
        scratch = fs::path(TAVRIX_TEST_SCRATCH_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        fs::permissions(scratch,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    void TearDown() override
    {
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    // A copy of the genuine client (and its signature) at `directory`.
    std::string copyClient(const fs::path& directory, bool withSignature = true)
    {
        fs::create_directories(directory);
        const fs::path target = directory / "TavrixTestClient";
        fs::copy_file(canonicalClient(), target, fs::copy_options::overwrite_existing);
        if (withSignature)
            fs::copy_file(canonicalClient() + ".sig", target.string() + ".sig", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(testing::giveApplicationGroup(target.string(), applicationGroup));
        return target.string();
    }

    fs::path scratch;
};

TEST_F(XPCClientValidatorTest, GenuineClientIsAcceptedAndOnlyForTheRecordedProcess)
{
    Client client({canonicalClient(), "--no-bus"});
    ASSERT_TRUE(client.ready);
    const auto validator = validatorFor(canonicalClient());
    const AuditToken token = client.token();
    EXPECT_EQ(validator.check(token, team), ClientRefusal::accepted);
    EXPECT_TRUE(validator.isAuthorized(token, team));

    // A start time, user or group other than the recorded one is another process.
    EXPECT_EQ(validator.check(AuditToken::make(token.pid(), token.uid(), token.gid(), token.startTime() + 1), team),
        ClientRefusal::anotherProcess);
    EXPECT_EQ(validator.check(AuditToken::make(token.pid(), 1000, token.gid(), token.startTime()), team),
        ClientRefusal::userMismatch);
    EXPECT_EQ(validator.check(AuditToken::make(token.pid(), token.uid(), 1000, token.startTime()), team),
        ClientRefusal::groupMismatch);
    EXPECT_EQ(validator.check(AuditToken::make(0, token.uid(), token.gid(), token.startTime()), team),
        ClientRefusal::processUnreadable);

    // No team, another team, no key: nobody is trusted.
    EXPECT_EQ(validator.check(token, ""), ClientRefusal::noTeam);
    EXPECT_FALSE(validator.isAuthorized(token, ""));
    EXPECT_EQ(validator.check(token, "OTHERTEAM1"), ClientRefusal::badSignature);
    const XPCClientValidator keyless({.executablePath = canonicalClient(),
        .teamPublicKey = std::nullopt,
        .procRoot = "/proc",
        .trustedOwners = {},
        .applicationGroup = applicationGroup});
    EXPECT_EQ(keyless.check(token, team), ClientRefusal::noTeamKey);

    // A process that has ended is refused.
    client.process.closeInput();
    ASSERT_EQ(client.process.wait(), 0);
    EXPECT_EQ(validator.check(token, team), ClientRefusal::processUnreadable);
}

TEST_F(XPCClientValidatorTest, HardenedRuntimeIsRequired)
{
    const auto validator = validatorFor(canonicalClient());

    Client dumpable({canonicalClient(), "--no-bus", "--stay-dumpable"});
    ASSERT_TRUE(dumpable.ready);
    EXPECT_EQ(validator.check(dumpable.token(), team), ClientRefusal::dumpable);

    // Running as root, non-dumpable or not cannot be told apart: refused.
    Client root({canonicalClient(), "--no-bus"}, {}, std::nullopt);
    root.userId = 0;
    ASSERT_TRUE(root.ready);
    EXPECT_EQ(validator.check(root.token(), team), ClientRefusal::runsAsRoot);

    // A traced process is refused; once the tracer lets go it is accepted.
    Client traced({canonicalClient(), "--no-bus"});
    ASSERT_TRUE(traced.ready);
    ASSERT_EQ(ptrace(PTRACE_SEIZE, traced.process.pid(), nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(validator.check(traced.token(), team), ClientRefusal::traced);
    // A seized tracee must be stopped before the tracer can let go.
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, traced.process.pid(), nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(traced.process.pid(), &status, __WALL), traced.process.pid());
    ASSERT_EQ(ptrace(PTRACE_DETACH, traced.process.pid(), nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(validator.check(traced.token(), team), ClientRefusal::accepted);
}

TEST_F(XPCClientValidatorTest, LoaderInjectionAndForeignLibrariesAreRefused)
{
    const auto validator = validatorFor(canonicalClient());
    const std::string systemLibrary = fs::canonical("/lib/x86_64-linux-gnu/libm.so.6").string();

    const struct {
        const char* variable;
    } environments[] = {{"LD_PRELOAD="}, {"LD_AUDIT="}, {"LD_LIBRARY_PATH="}};
    for (const auto& e : environments) {
        SCOPED_TRACE(e.variable);
        const std::string value =
            std::string(e.variable) + (std::string(e.variable) == "LD_LIBRARY_PATH=" ? "/lib" : "");
        Client injected(
            {canonicalClient(), "--no-bus"}, {std::string(e.variable) == "LD_AUDIT=" ? "LD_AUDIT=" : value});
        ASSERT_TRUE(injected.ready);
        EXPECT_EQ(validator.check(injected.token(), team), ClientRefusal::loaderVariable);
    }

    // A library from the system's own directories is fine; the same library
    // from a directory another user owns is not.
    Client systemLoaded({canonicalClient(), "--no-bus", "--load", systemLibrary});
    ASSERT_TRUE(systemLoaded.ready);
    EXPECT_EQ(validator.check(systemLoaded.token(), team), ClientRefusal::accepted);

    const fs::path foreign = scratch / "foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(chown(foreign.c_str(), nobody, nobody), 0);
    fs::copy_file(systemLibrary, foreign / "libforeign.so");
    Client foreignLoaded({canonicalClient(), "--no-bus", "--load", (foreign / "libforeign.so").string()});
    ASSERT_TRUE(foreignLoaded.ready);
    EXPECT_EQ(validator.check(foreignLoaded.token(), team), ClientRefusal::foreignCode);
}

TEST_F(XPCClientValidatorTest, ForeignLibraryBehindAPrivateMountIsRefused)
{
    // Any user may make a user namespace with a mount namespace of its own
    // and mount a file it wrote over a system library there. The process's
    // maps then name the system library's path, and the helper, looking in
    // its own namespace, would find the system's file. The inner namespace
    // maps no root, so the kernel still hands the non-dumpable client's
    // /proc files to the real root.
    const std::string systemLibrary = fs::canonical("/lib/x86_64-linux-gnu/libm.so.6").string();
    const fs::path foreign = scratch / "foreign";
    fs::create_directories(foreign);
    fs::copy_file(systemLibrary, foreign / "libforeign.so");
    ASSERT_EQ(chown(foreign.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((foreign / "libforeign.so").c_str(), nobody, nobody), 0);
    const std::string mount = "mount --bind " + (foreign / "libforeign.so").string() + " " + systemLibrary;
    if (run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/unshare", "-r", "-m",
            "/bin/sh", "-c", mount})
        != 0)
        GTEST_SKIP() << "users may not mount in a user namespace of their own here";

    const std::string script = mount + " && exec unshare -U --map-user=65534 --map-group=65534 " + canonicalClient()
        + " --no-bus --load " + systemLibrary;
    Client remounted({"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c", script});
    ASSERT_TRUE(remounted.ready);
    struct stat status { };
    ASSERT_EQ(stat(("/proc/" + std::to_string(remounted.process.pid()) + "/status").c_str(), &status), 0);
    ASSERT_EQ(status.st_uid, 0u) << "the client looks non-dumpable to the helper";
    // Its maps name the system library, but the mapped file is the foreign one.
    struct stat foreignStatus { };
    ASSERT_EQ(stat((foreign / "libforeign.so").c_str(), &foreignStatus), 0);
    std::ifstream maps("/proc/" + std::to_string(remounted.process.pid()) + "/maps");
    bool mapsForeignUnderSystemName = false;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string address, perms, offset, device, path;
        ino_t inode = 0;
        fields >> address >> perms >> offset >> device >> inode >> path;
        mapsForeignUnderSystemName |= path == systemLibrary && inode == foreignStatus.st_ino;
    }
    ASSERT_TRUE(mapsForeignUnderSystemName);
    EXPECT_EQ(validatorFor(canonicalClient()).check(remounted.token(), team), ClientRefusal::foreignUserNamespace);
}

TEST_F(XPCClientValidatorTest, OnlyTheInstalledSignedExecutableIsTheApplication)
{
    const auto validator = validatorFor(canonicalClient());

    // Another program altogether, once it runs: the program's own group is
    // not the application's.
    Client other({"/bin/sleep", "30"}, {}, nobody, false);
    const std::string sleepPath = fs::canonical("/bin/sleep").string();
    ASSERT_TRUE(testing::eventually([&] {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(other.process.pid()) + "/exe", error).string() == sleepPath;
    }));
    EXPECT_EQ(validator.check(other.token(), team), ClientRefusal::notApplicationGroup);

    // The genuine bytes at another place, protected and signed: not the
    // installed application.
    const std::string protectedCopy = copyClient(scratch / "protected");
    Client elsewhere({protectedCopy, "--no-bus"});
    ASSERT_TRUE(elsewhere.ready);
    EXPECT_EQ(validator.check(elsewhere.token(), team), ClientRefusal::notTheApplication);
    EXPECT_EQ(validatorFor(protectedCopy).check(elsewhere.token(), team), ClientRefusal::accepted)
        << "the copy itself is sound";

    // The application's group comes only from the set-group-id executable:
    // started from a plain copy the process lacks it, and a validator that
    // knows no group trusts nobody.
    const std::string plainCopy = copyClient(scratch / "plain");
    fs::permissions(plainCopy, fs::perms::set_gid, fs::perm_options::remove);
    Client plain({plainCopy, "--no-bus"});
    ASSERT_TRUE(plain.ready);
    EXPECT_EQ(validatorFor(plainCopy).check(plain.token(), team), ClientRefusal::notApplicationGroup);
    EXPECT_EQ(XPCClientValidator({.executablePath = protectedCopy,
                                     .teamPublicKey = teamKey(),
                                     .procRoot = "/proc",
                                     .trustedOwners = {},
                                     .applicationGroup = std::nullopt})
                  .check(elsewhere.token(), team),
        ClientRefusal::noApplicationGroup);

    // The genuine bytes where another user can replace them.
    const fs::path writable = scratch / "writable";
    const std::string writableCopy = copyClient(writable);
    ASSERT_EQ(chown(writable.c_str(), nobody, nobody), 0);
    Client userWritable({writableCopy, "--no-bus"});
    ASSERT_TRUE(userWritable.ready);
    EXPECT_EQ(validatorFor(writableCopy).check(userWritable.token(), team), ClientRefusal::unprotectedExecutable);
    ASSERT_EQ(chown(writable.c_str(), 0, 0), 0);
    fs::permissions(writableCopy, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(validatorFor(writableCopy).check(userWritable.token(), team), ClientRefusal::unprotectedExecutable)
        << "group-writable file";

    // A shared scratch directory such as /tmp: world-writable, owned by root.
    // With the sticky bit nobody else can move a root-owned entry in it;
    // without it anyone can.
    const fs::path shared = scratch / "shared";
    const std::string sharedCopy = copyClient(shared / "build");
    Client inShared({sharedCopy, "--no-bus"});
    ASSERT_TRUE(inShared.ready);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(validatorFor(sharedCopy).check(inShared.token(), team), ClientRefusal::accepted)
        << "root-owned entry under a sticky directory";
    fs::permissions(shared, fs::perms::all);
    EXPECT_EQ(validatorFor(sharedCopy).check(inShared.token(), team), ClientRefusal::unprotectedExecutable)
        << "world-writable directory without the sticky bit";
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(chown((shared / "build").c_str(), nobody, nobody), 0);
    EXPECT_EQ(validatorFor(sharedCopy).check(inShared.token(), team), ClientRefusal::unprotectedExecutable)
        << "another user's entry under a sticky directory";
}

TEST_F(XPCClientValidatorTest, SignatureMustBeTheTeamsForTheseBytes)
{
    const std::string copy = copyClient(scratch / "signed", false);
    const auto validator = validatorFor(copy);
    Client client({copy, "--no-bus"});
    ASSERT_TRUE(client.ready);
    const AuditToken token = client.token();

    EXPECT_EQ(validator.check(token, team), ClientRefusal::noSignature) << "no signature";

    // Signed for another team, or with another key.
    ASSERT_EQ(run({TAVRIX_CODESIGN, "sign", TAVRIX_TEST_SECRET_KEY_FILE, "OTHERTEAM1", copy}), 0);
    EXPECT_EQ(validator.check(token, team), ClientRefusal::badSignature);
    const fs::path otherKeys = scratch / "keys";
    fs::create_directories(otherKeys);
    ASSERT_EQ(run({TAVRIX_CODESIGN, "keygen", (otherKeys / "pub").string(), (otherKeys / "key").string()}), 0);
    ASSERT_EQ(run({TAVRIX_CODESIGN, "sign", (otherKeys / "key").string(), team, copy}), 0);
    EXPECT_EQ(validator.check(token, team), ClientRefusal::badSignature);

    // The right signature, then one flipped bit of it, then a truncated one.
    ASSERT_EQ(run({TAVRIX_CODESIGN, "sign", TAVRIX_TEST_SECRET_KEY_FILE, team, copy}), 0);
    EXPECT_EQ(validator.check(token, team), ClientRefusal::accepted);
    std::string signature(64, '\0');
    {
        std::ifstream in(copy + ".sig", std::ios::binary);
        in.read(signature.data(), 64);
        signature.resize(static_cast<std::size_t>(in.gcount()));
    }
    ASSERT_EQ(signature.size(), 64u);
    signature[10] = static_cast<char>(signature[10] ^ 1);
    std::ofstream(copy + ".sig", std::ios::binary) << signature;
    EXPECT_EQ(validator.check(token, team), ClientRefusal::badSignature);
    std::ofstream(copy + ".sig", std::ios::binary) << signature.substr(0, 63);
    EXPECT_EQ(validator.check(token, team), ClientRefusal::noSignature);
}

TEST(XPCClientValidatorSettings, TheApplicationGroupIsANumberOrAKnownName)
{
    const struct {
        const char* setting;
        std::optional<gid_t> group;
    } cases[] = {
        {"64071", 64071}, {"0", 0}, {"root", 0}, // every system has it
        {"", std::nullopt}, {"tavrix-no-such-group", std::nullopt},
        {"4294967295", std::nullopt},                                   // the kernel's "no group"
        {"99999999999999999999", std::nullopt}, {"12ab", std::nullopt}, // not a number, and no group of that name
    };
    for (const auto& c : cases)
        EXPECT_EQ(XPCClientValidator::groupFromSetting(c.setting), c.group) << '"' << c.setting << '"';
}

} // namespace
} // namespace tavrix
