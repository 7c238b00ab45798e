#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrix::testing {

TestProcess::TestProcess(Options options)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    for (const std::string& extra : options.extraEnvironment)
        environment.push_back(extra);
    std::vector<char*> argv;
    for (std::string& argument : options.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on. A test that crashes
        // takes its children with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        if (options.captureStderr)
            dup2(output[1], STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.group || options.user) {
            const gid_t group = options.group.value_or(options.user.value_or(0));
            if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0)
                _exit(126);
        }
        if (options.user && setresuid(*options.user, *options.user, *options.user) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (m_pid < 0) {
        close(m_input);
        close(m_output);
        m_input = m_output = -1;
    }
}

TestProcess::~TestProcess()
{
    closeInput();
    if (m_output >= 0)
        close(m_output);
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void TestProcess::writeLine(const std::string& line)
{
    if (m_input < 0)
        return;
    const std::string text = line + "\n";
    (void)!write(m_input, text.data(), text.size()); // a child that is gone reads nothing anyway
}

void TestProcess::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        // Rounded up, so that a wait of less than a millisecond still polls.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0)
            return std::nullopt;
        pollfd fd{m_output, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = read(m_output, chunk, sizeof chunk);
        if (got <= 0) {
            if (!m_buffer.empty()) {
                std::string rest = std::move(m_buffer);
                m_buffer.clear();
                return rest;
            }
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string TestProcess::readAll(std::chrono::milliseconds timeout)
{
    std::string all;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (auto line =
               readLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
        all += *line + "\n";
    return all;
}

std::optional<int> TestProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    if (!m_reaped) {
        const bool ended = eventually(
            [&] {
                const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
                return r == m_pid;
            },
            timeout);
        if (!ended)
            return std::nullopt;
        m_reaped = true;
    }
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    return std::nullopt;
}

void TestProcess::signal(int number)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, number);
}

bool giveApplicationGroup(const std::string& path, gid_t group)
{
    // Test programs run side by side: one changes the file (under a lock)
    // and the others find it done, so no client starts from a half-changed
    // file (chown clears the set-group-id bit until the chmod after it).
    const std::string lockPath = path + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            close(lock);
        return false;
    }
    struct stat status { };
    bool done = stat(path.c_str(), &status) == 0 && status.st_gid == group && (status.st_mode & 07777) == 02755;
    if (!done)
        done = chown(path.c_str(), static_cast<uid_t>(-1), group) == 0 && chmod(path.c_str(), 02755) == 0;
    close(lock); // releases the lock
    return done;
}

} // namespace tavrix::testing
