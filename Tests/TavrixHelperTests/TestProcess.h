#pragma once

// A child process for tests: its own arguments, environment and user, with
// its standard input and output on pipes.

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrix::testing {

class TestProcess {
public:
    struct Options {
        std::vector<std::string> arguments;        ///< argv[0] is the program
        std::vector<std::string> extraEnvironment; ///< "NAME=value", added to ours
        std::optional<uid_t> user;                 ///< run as this user (and its group)
        std::optional<gid_t> group;
        bool captureStderr = false; ///< stderr to the same pipe as stdout
    };

    explicit TestProcess(Options options);
    ~TestProcess(); ///< kills the process if it still runs

    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const noexcept { return m_pid; }
    bool started() const noexcept { return m_pid > 0; }

    void writeLine(const std::string& line);
    void closeInput();
    /// The next line of output, without its newline; absent at the end of
    /// the output or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Everything the process printed until it ended (or the timeout).
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    /// Waits for the exit; the exit status, or absent on a timeout or a
    /// death by signal.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int number);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = 0;
};

/// Polls `condition` every 20 ms until it holds or the deadline passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        struct timespec pause = {0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
}

/// Makes `path` run with `group` (set-group-id to it), as the installed
/// application runs with the group its helper trusts; needs root.
bool giveApplicationGroup(const std::string& path, gid_t group);

} // namespace tavrix::testing
