#pragma once

// Test support: the SMC simulator as a real process in a temporary
// directory, its ctl subcommand, and the small process and socket helpers
// the process-level tests share. Link `tavrix_simulator_test_support`.

#include "SMCBridge/Driver/LiveSMCDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrix::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded two-core CI machine may be slow to start a process.
inline constexpr auto deadline = std::chrono::seconds(30);

inline std::string profile(const char* name) { return std::string(TAVRIX_SMC_PROFILES_DIR) + "/" + name; }

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TempDir {
    TempDir()
    {
        char pattern[] = "/tmp/tavrix-sim-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made == nullptr ? fs::path("/tmp") : fs::path(made);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

inline pid_t spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
{
    std::vector<char*> argv;
    std::string program = TAVRIX_SMC_SIMULATOR;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
}

// Waits for the process to end; -1 if it did not within the deadline.
inline int waitFor(pid_t pid, std::chrono::steady_clock::duration limit = deadline)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
}

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline ToolRun runTool(const std::vector<std::string>& args, const fs::path& dir)
{
    const fs::path out = dir / "tool.out";
    const fs::path err = dir / "tool.err";
    const pid_t pid = spawn(args, out, err);
    ToolRun run;
    run.exitCode = waitFor(pid);
    if (run.exitCode < 0) {
        ::kill(pid, SIGKILL);
        (void)waitFor(pid);
    }
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

inline bool canConnect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

inline int rawConnect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the peer closes; false if it did not within the timeout.
inline bool readsToEnd(int fd)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

// A running simulator in a temporary directory, stopped at the end.
class Simulator {
public:
    explicit Simulator(
        const char* profileName = "two-fan-laptop.json", std::vector<std::string> extra = {"--clock", "manual"})
    {
        socket = (m_dir.path / "smc.sock").string();
        m_arguments = {"serve", "--profile", profile(profileName), "--socket", socket};
        m_arguments.insert(m_arguments.end(), extra.begin(), extra.end());
        start();
    }

    ~Simulator() { stop(); }

    /// Kills the service (no clean-up of its own) and starts a fresh one on
    /// the same socket, as a crashed service that its manager restarts.
    void killAndRestart()
    {
        kill();
        start();
    }

    /// Ends the service by SIGKILL: both socket files stay behind.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            (void)waitFor(m_pid);
            m_pid = -1;
        }
    }

    void start()
    {
        m_pid = spawn(m_arguments, m_dir.path / "serve.out", m_dir.path / "serve.err");
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!(canConnect(socket) && canConnect(socket + ".ctl"))) {
            if (std::chrono::steady_clock::now() > until || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                ADD_FAILURE() << "the simulator did not start serving:\n" << log();
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    int stop()
    {
        if (m_pid <= 0)
            return m_exit;
        ::kill(m_pid, SIGTERM);
        m_exit = waitFor(m_pid);
        if (m_exit < 0) {
            ::kill(m_pid, SIGKILL);
            (void)waitFor(m_pid);
        }
        m_pid = -1;
        return m_exit;
    }

    ToolRun ctl(const std::string& command)
    {
        std::vector<std::string> args = {"ctl", "--socket", socket};
        std::istringstream words(command);
        for (std::string word; words >> word;)
            args.push_back(word);
        ToolRun run = runTool(args, m_dir.path);
        EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err << "\nsimulator log:\n" << log();
        return run;
    }

    std::unique_ptr<LiveSMCDriver> driver(bool writes) const
    {
        return std::make_unique<LiveSMCDriver>(SMCUserClientSettings::unixSocket(socket), writes);
    }

    std::string log() const { return readFile(m_dir.path / "serve.out") + readFile(m_dir.path / "serve.err"); }
    const fs::path& dir() const { return m_dir.path; }

    std::string socket;

private:
    TempDir m_dir;
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    int m_exit = -1;
};

} // namespace tavrix::testing
