#pragma once

#include "Support/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace tavrix::testing {

/// Fixture trees standing in for /sys and /proc, shaped like the real ones.
class SystemFixture {
public:
    std::filesystem::path sysRoot() const { return m_folder.path() / "sys"; }
    std::filesystem::path procRoot() const { return m_folder.path() / "proc"; }

    static void writeFile(const std::filesystem::path& path, const std::string& contents)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    /// A power supply under /sys/class/power_supply; empty values are left
    /// out, as the kernel leaves out attributes a supply does not have.
    void addPowerSupply(const std::string& name, const std::string& type, const std::string& online,
        const std::string& status = {}, const std::string& scope = {})
    {
        const auto folder = sysRoot() / "class" / "power_supply" / name;
        writeFile(folder / "type", type + "\n");
        if (!online.empty())
            writeFile(folder / "online", online + "\n");
        if (!status.empty())
            writeFile(folder / "status", status + "\n");
        if (!scope.empty())
            writeFile(folder / "scope", scope + "\n");
    }

    void setLid(const std::string& state)
    {
        writeFile(procRoot() / "acpi" / "button" / "lid" / "LID0" / "state", "state:      " + state + "\n");
    }

    /// A process: its cgroup file, its executable link (absent for kernel
    /// threads and other users' processes), its command line and its name.
    void addProcess(int pid, const std::string& cgroupPath, const std::optional<std::string>& executable,
        const std::string& commandLine, const std::string& comm, bool cgroupV1 = false)
    {
        const auto folder = procRoot() / std::to_string(pid);
        std::filesystem::create_directories(folder);
        writeFile(folder / "cgroup",
            cgroupV1 ? "12:pids:/user.slice\n1:name=systemd:" + cgroupPath + "\n0::/\n" : "0::" + cgroupPath + "\n");
        setExecutable(pid, executable);
        writeFile(folder / "cmdline", commandLine);
        writeFile(folder / "comm", comm + "\n");
    }

    void setExecutable(int pid, const std::optional<std::string>& executable)
    {
        const auto link = procRoot() / std::to_string(pid) / "exe";
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        if (executable)
            std::filesystem::create_symlink(*executable, link);
    }

    void removeProcess(int pid) { std::filesystem::remove_all(procRoot() / std::to_string(pid)); }

private:
    TemporaryDirectory m_folder;
};

} // namespace tavrix::testing
