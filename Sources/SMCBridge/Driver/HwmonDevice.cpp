/*
 * Finds hwmon devices in a sysfs tree, picks one to bind, and reads and drives its fans and
 * temperatures through small text files. Discovery works on resolved folders and yields a
 * location; a device object then reaches its own files through an access confined to that folder,
 * and the module's parameter and watchdog through the root access. Taking a fan records its state
 * before switching it to manual, and handing back replays that record. The record is guarded by
 * one lock and mirrored to an optional file, which is read on first use and rewritten when the
 * record changes.
 */
#include "SMCBridge/Driver/HwmonDevice.h"

#include "SMCBridge/Driver/SysfsKeyReplies.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavrix {

using namespace SysfsKeyReplies;

namespace {

namespace fs = std::filesystem;

// The memory file's first line.
constexpr std::string_view memoryHeader = "tavrix-hwmon-modes 1";

std::string numbered(std::string_view prefix, int n, std::string_view suffix)
{
    return std::string(prefix) + std::to_string(n) + std::string(suffix);
}

// The files of one folder of another access: the device's files, named as
// the device's own, through the access of the whole sysfs root.
class SubfolderFileAccess final : public SysfsFileAccess {
public:
    SubfolderFileAccess(std::shared_ptr<SysfsFileAccess> files, std::string folder)
        : m_files(std::move(files))
        , m_folder(std::move(folder))
    { }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        return m_files->readFile(full(path));
    }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        return m_files->writeFile(full(path), text);
    }
    bool exists(std::string_view path) override { return m_files->exists(full(path)); }
    bool mayWrite(std::string_view path) override { return m_files->mayWrite(full(path)); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        return m_files->listFolder(full(path));
    }

private:
    // An empty path stands for the folder itself, so listing it adds no trailing slash.
    std::string full(std::string_view path) const
    {
        if (path.empty())
            return m_folder;
        return m_folder + "/" + std::string(path);
    }

    const std::shared_ptr<SysfsFileAccess> m_files;
    const std::string m_folder;
};

// The pwm numbers with `pwmN`, `pwmN_enable` and `fanN_input`.
std::vector<int> controllableFansIn(SysfsFileAccess& device)
{
    // The enable files give the candidate numbers, and the duty and speed files then confirm each
    // one. A folder that cannot be listed counts as having no controllable fans.
    auto enables = device.listNumberedFiles("pwm", "_enable");
    if (!enables)
        return {};
    std::vector<int> fans;
    for (int n : *enables)
        if (n > 0 && device.exists(numbered("pwm", n, "")) && device.exists(numbered("fan", n, "_input")))
            fans.push_back(n);
    return fans;
}

// Anything but Y, y or 1 counts as disabled, so an unexpected value makes the device the fallback
// choice in the search, not a preferred one.
bool fanControlDisabled(std::string_view sysfsRoot)
{
    DirectorySysfsFileAccess root{std::string(sysfsRoot)};
    auto text = root.readFile(HwmonDevice::thinkpadFanControlPath);
    if (!text)
        return true; // no parameter to read: the module's default, off
    const std::string_view value = trimmed(*text);
    return !(value == "Y" || value == "1" || value == "y");
}

} // namespace

// For example "nct6798@devices/platform/nct6775.656". The memory file stores this text and is
// ignored when it differs, so changing the form makes existing records unreadable.
std::string HwmonDeviceLocation::identity() const
{
    if (parent.empty())
        return name;
    return name + "@" + parent;
}

// An unresolvable root or an unreadable class folder gives an empty list, and a single bad entry
// is skipped without ending the scan.
std::vector<HwmonDeviceLocation> HwmonDevice::list(std::string_view sysfsRoot)
{
    std::vector<HwmonDeviceLocation> found;
    std::error_code error;
    // The root must be resolved too: the entries below are, and the relative path between them is
    // computed from the text alone. A root reached through a link would otherwise make every
    // device look as if it lay outside.
    const fs::path root = fs::canonical(fs::path(sysfsRoot), error);
    if (error)
        return found;
    DirectorySysfsFileAccess classFiles((root / classFolder).string());
    auto entries = classFiles.listFolder("");
    if (!entries)
        return found;
    for (const std::string& entry : *entries) {
        if (!entry.starts_with("hwmon"))
            continue;
        // Entries of the class folder are usually links into the devices tree; resolving them
        // gives the real folder, from which the parent is read.
        const fs::path folder = fs::canonical(root / classFolder / entry, error);
        if (error)
            continue;
        const fs::path relative = folder.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            continue; // a link out of the tree is nothing of this machine's
        DirectorySysfsFileAccess device(folder.string());
        auto name = device.readFile("name");
        if (!name || trimmed(*name).empty())
            continue;
        HwmonDeviceLocation location;
        location.folder = relative.string();
        location.name = std::string(trimmed(*name));
        // A class device lives in <parent>/hwmon/hwmonX; a device registered
        // without a parent has none.
        if (relative.parent_path().filename() == "hwmon" && relative.parent_path().has_parent_path())
            location.parent = relative.parent_path().parent_path().string();
        location.fans = controllableFansIn(device);
        found.push_back(std::move(location));
    }
    // The order is by text, so hwmon10 comes before hwmon2. It makes the choice among equal
    // candidates independent of the order in which the folder was listed.
    std::sort(found.begin(), found.end(),
        [](const HwmonDeviceLocation& a, const HwmonDeviceLocation& b) { return a.folder < b.folder; });
    return found;
}

std::optional<HwmonDeviceLocation> HwmonDevice::find(
    std::string_view sysfsRoot, std::string_view name, std::string_view parent)
{
    std::vector<HwmonDeviceLocation> devices = list(sysfsRoot);
    // A given name is matched exactly, without asking for controllable fans or for permission to
    // drive them. With no match nothing is returned; there is no fallback to the automatic choice.
    if (!name.empty()) {
        for (const HwmonDeviceLocation& device : devices)
            if (device.name == name && (parent.empty() || device.parent == parent))
                return device;
        return std::nullopt;
    }
    // A fan that may be driven first; a ThinkPad whose module forbids it
    // still shows its fan and temperatures. The machine's own fans (a
    // ThinkPad's embedded controller, a board's Super-I/O chip: platform
    // devices) come before those of cards (a GPU's, on PCI).
    std::stable_sort(devices.begin(), devices.end(), [](const HwmonDeviceLocation& a, const HwmonDeviceLocation& b) {
        // Only platform against other is compared; the stable sort keeps the folder order within
        // both groups.
        return a.parent.starts_with("devices/platform/") && !b.parent.starts_with("devices/platform/");
    });
    // This points into the list, which must not be changed or sorted again before the return
    // copies the device out.
    const HwmonDeviceLocation* readOnly = nullptr;
    for (const HwmonDeviceLocation& device : devices) {
        if (device.fans.empty())
            continue;
        if (device.name == thinkpadName && fanControlDisabled(sysfsRoot)) {
            if (!readOnly)
                readOnly = &device;
            continue;
        }
        return device;
    }
    if (readOnly)
        return *readOnly;
    return std::nullopt;
}

// Members are initialised in the order of their declaration: the subfolder access needs the root
// access already stored, and copies the folder before the location is moved away. Reordering the
// fields in the class would break this.
HwmonDevice::HwmonDevice(
    std::shared_ptr<SysfsFileAccess> files, HwmonDeviceLocation location, std::string modeMemoryFile)
    : m_files(std::move(files))
    , m_deviceFiles(std::make_unique<SubfolderFileAccess>(m_files, location.folder))
    , m_location(std::move(location))
    , m_memoryFile(std::move(modeMemoryFile))
{ }

std::string HwmonDevice::filePath(std::string_view file) const { return m_location.folder + "/" + std::string(file); }

// The name file stands for the whole device, since discovery accepts no device without one.
bool HwmonDevice::isPresent() { return m_deviceFiles->exists("name"); }

// Text that is no integer and a number outside the range of int are both reported as EINVAL, the
// same kind of error as a failed read, so callers have one failure path.
Result<int, SysfsFileError> HwmonDevice::readDeviceInteger(const std::string& file)
{
    auto text = m_deviceFiles->readFile(file);
    if (!text)
        return std::move(text).error();
    const auto value = parseInteger(*text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return SysfsFileError{EINVAL};
    return static_cast<int>(*value);
}

Result<int, SysfsFileError> HwmonDevice::readEnable(int pwm)
{
    return readDeviceInteger(numbered("pwm", pwm, "_enable"));
}

Result<void, SysfsFileError> HwmonDevice::writeEnable(int pwm, int value)
{
    return m_deviceFiles->writeFile(numbered("pwm", pwm, "_enable"), std::to_string(value) + "\n");
}

Result<int, SysfsFileError> HwmonDevice::readDuty(int pwm) { return readDeviceInteger(numbered("pwm", pwm, "")); }

// Out-of-range duties are clamped, not refused: 300 is written as 255 and -5 as 0.
Result<void, SysfsFileError> HwmonDevice::writeDuty(int pwm, int duty)
{
    return m_deviceFiles->writeFile(numbered("pwm", pwm, ""), std::to_string(std::clamp(duty, 0, 255)) + "\n");
}

Result<int, SysfsFileError> HwmonDevice::readRPM(int pwm) { return readDeviceInteger(numbered("fan", pwm, "_input")); }

// The parameter is read on each call and not cached, through the root access because it lies
// outside the device's folder.
HwmonFanControl HwmonDevice::fanControl()
{
    if (!isThinkpad())
        return HwmonFanControl::allowed;
    auto text = m_files->readFile(thinkpadFanControlPath);
    if (!text)
        return HwmonFanControl::disabledByModule;
    const std::string_view value = trimmed(*text);
    return value == "Y" || value == "y" || value == "1" ? HwmonFanControl::allowed : HwmonFanControl::disabledByModule;
}

// The lower clamp matters because writing 0 turns the watchdog off: a request for 0 seconds arms
// it with 1 instead. A request for 300 becomes 120.
Result<void, SysfsFileError> HwmonDevice::armWatchdog(int seconds)
{
    if (!isThinkpad())
        return {};
    return m_files->writeFile(
        thinkpadWatchdogPath, std::to_string(std::clamp(seconds, 1, maximumWatchdogSeconds)) + "\n");
}

Result<void, SysfsFileError> HwmonDevice::disarmWatchdog()
{
    if (!isThinkpad())
        return {};
    return m_files->writeFile(thinkpadWatchdogPath, "0\n");
}

// A fan found at enable 5 and duty 120 is remembered as {5, 120} and then set to 1. A second call
// finds 1 with a record present and changes nothing. If something else has moved the fan back to 5
// meanwhile, the record is renewed from the current state before 1 is written again.
Result<void, SysfsFileError> HwmonDevice::take(int pwm)
{
    MutexLock lock(m_lock);
    loadMemoryLocked();
    auto enable = readEnable(pwm);
    if (!enable)
        return std::move(enable).error();
    // A copy, not a reference, because the record may be overwritten below and must be restorable
    // if the write is refused.
    const auto before = m_found.find(pwm) == m_found.end() ? std::nullopt : std::optional(m_found[pwm]);
    if (!before || *enable != 1) {
        auto duty = readDuty(pwm);
        if (!duty)
            return std::move(duty).error();
        m_found[pwm] = FoundState{*enable, *duty};
        // Saved before the fan is switched, so a process killed between the two steps leaves a
        // record to hand back from. The other order could leave a manual fan with no trace of its
        // former mode.
        saveMemoryLocked();
    }
    if (*enable == 1)
        return {};
    auto written = writeEnable(pwm, 1);
    if (!written) {
        // Refused: the fan is as it was, and so is the memory of it.
        if (before)
            m_found[pwm] = *before;
        else
            m_found.erase(pwm);
        saveMemoryLocked();
    }
    return written;
}

// The lock is held over the file writes, so a take and a hand-back on this object cannot
// interleave. The record is loaded first, which lets a new process hand back fans taken by an
// earlier one.
Result<void, SysfsFileError> HwmonDevice::handBack(int pwm)
{
    MutexLock lock(m_lock);
    loadMemoryLocked();
    const auto it = m_found.find(pwm);
    if (it == m_found.end())
        return {};
    const FoundState found = it->second;
    Result<void, SysfsFileError> result;
    // The duty is restored only for a fan found manual, since in other modes the chip or firmware
    // sets it. A fan remembered as {1, 90} gets 90 first and 1 after; one remembered as {5, 120}
    // gets only the 5.
    if (found.enable == 1)
        result = writeDuty(pwm, found.duty);
    // The mode is written even when the duty write failed, and the earlier error is the one
    // reported.
    if (auto written = writeEnable(pwm, found.enable); !written && result)
        result = std::move(written).error();
    // Forgotten once handed back, or once the device has gone with the value.
    if (result || !isPresent()) {
        // When a write fails on a device that is still present, the record stays, so the call can
        // be repeated and the fan still counts as taken.
        m_found.erase(pwm);
        saveMemoryLocked();
    }
    return result;
}

bool HwmonDevice::isTaken(int pwm)
{
    MutexLock lock(m_lock);
    loadMemoryLocked();
    return m_found.contains(pwm);
}

// Runs before each use of the record, but reads the file once per object. The flag is set before
// the first attempt, so a missing or foreign file is not tried again and simply leaves the record
// empty.
void HwmonDevice::loadMemoryLocked()
{
    if (m_memoryLoaded)
        return;
    m_memoryLoaded = true;
    if (m_memoryFile.empty())
        return;
    std::ifstream in(m_memoryFile);
    std::string line;
    if (!std::getline(in, line) || line != memoryHeader)
        return;
    if (!std::getline(in, line) || line != "identity " + identity())
        return; // another device's: nothing this one took
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int pwm = 0;
        FoundState state;
        // A line such as "2 5 120" means pwm 2, enable 5, duty 120. Malformed or out-of-range
        // lines are skipped one by one, so values that could not have been found on a fan are not
        // written back to it. For a repeated pwm number the first line counts.
        if (fields >> pwm >> state.enable >> state.duty && pwm > 0 && state.enable >= 0 && state.duty >= 0
            && state.duty <= 255)
            m_found.emplace(pwm, state);
    }
}

// Failures are not reported, because the record in memory stays valid and taking or handing back a
// fan should not fail over its file.
void HwmonDevice::saveMemoryLocked()
{
    if (m_memoryFile.empty())
        return;
    std::error_code error;
    // An empty record is expressed by having no file, so nothing remains for a later process to
    // hand back.
    if (m_found.empty()) {
        fs::remove(m_memoryFile, error);
        return;
    }
    // The temporary name lies in the same folder, so the rename stays on one filesystem and
    // replaces the old file in one step; a reader sees the old record or the new one, not half of
    // it.
    const std::string temporary = m_memoryFile + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << memoryHeader << '\n' << "identity " << identity() << '\n';
        for (const auto& [pwm, state] : m_found)
            out << pwm << ' ' << state.enable << ' ' << state.duty << '\n';
        out.flush();
        // Leaving here keeps the previous file in place, because the rename is not reached. The
        // enclosing block also closes the stream before the rename.
        if (!out)
            return; // the memory of this process still serves
    }
    fs::rename(temporary, m_memoryFile, error);
}

// A missing or unreadable label does not drop the input; its label just stays empty. If the folder
// cannot be listed, the result is empty too.
std::vector<HwmonDevice::TemperatureInput> HwmonDevice::temperatureInputs()
{
    std::vector<TemperatureInput> inputs;
    auto numbers = m_deviceFiles->listNumberedFiles("temp", "_input");
    if (!numbers)
        return inputs;
    for (int n : *numbers) {
        TemperatureInput input{n, {}};
        if (auto label = m_deviceFiles->readFile(numbered("temp", n, "_label")))
            input.label = std::string(trimmed(*label));
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// The kernel gives thousandths of a degree, so 48250 becomes 48.25. An error means the file could
// not be read; text that is no number comes back as a successful not-a-number, so callers must
// test for a finite value as well.
Result<double, SysfsFileError> HwmonDevice::readTemperature(int number)
{
    auto text = m_deviceFiles->readFile(numbered("temp", number, "_input"));
    if (!text)
        return std::move(text).error();
    const auto value = parseInteger(*text);
    if (!value)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(*value) / 1000.0;
}

} // namespace tavrix
