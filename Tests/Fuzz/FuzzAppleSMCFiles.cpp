// The applesmc backend over a device folder the input describes, one entry
// a line:
//
//   NAME=TEXT      a file that reads as TEXT and a newline, and takes writes
//   NAME!ERRNO     a file every read and write of which fails with ERRNO
//   *!ERRNO        files not listed fail with ERRNO instead of ENOENT, as a
//                  process out of descriptors sees every open fail (EMFILE)
//
// "name=applesmc" makes it the device. Properties: whatever the files say
// or how they fail, opening the device reads no more files than the folder
// lists, nothing the live driver does on top hangs or asks for more than a
// bounded number of file operations, and every fan it reports has keys of
// its own.
#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "SMCBridge/Driver/LiveSMCDriver.h"
#include "SMCBridge/Driver/SMCUserClientSettings.h"

#include "FuzzSupport.h"

#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace tavrix;

namespace {

class DescribedFolder final : public SysfsFileAccess {
public:
    explicit DescribedFolder(std::string_view description)
    {
        while (!description.empty() && m_files.size() < 512) {
            const std::size_t end = description.find('\n');
            const std::string_view line = description.substr(0, end);
            description = end == std::string_view::npos ? std::string_view() : description.substr(end + 1);
            const std::size_t mark = line.find_first_of("=!");
            if (mark == std::string_view::npos || mark == 0)
                continue;
            const std::string name(line.substr(0, mark));
            const std::string_view rest = line.substr(mark + 1);
            if (name.find('/') != std::string::npos)
                continue;
            File file;
            if (line[mark] == '!') {
                int code = 0;
                const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), code);
                if (parsed.ec != std::errc() || code <= 0 || code > 200)
                    continue;
                file.failure = code;
            } else {
                file.text = std::string(rest) + "\n";
            }
            if (name == "*")
                m_unlistedFailure = file.failure;
            else
                m_files[name] = std::move(file);
        }
    }

    std::size_t operations() const { return m_operations; }
    std::size_t entries() const { return m_files.size(); }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        ++m_operations;
        auto it = m_files.find(path);
        if (it == m_files.end())
            return SysfsFileError{m_unlistedFailure != 0 ? m_unlistedFailure : ENOENT};
        if (it->second.failure != 0)
            return SysfsFileError{it->second.failure};
        return it->second.text;
    }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        ++m_operations;
        auto it = m_files.find(path);
        if (it == m_files.end())
            return SysfsFileError{m_unlistedFailure != 0 ? m_unlistedFailure : ENOENT};
        if (it->second.failure != 0)
            return SysfsFileError{it->second.failure};
        it->second.text = std::string(text);
        return {};
    }
    bool exists(std::string_view path) override
    {
        ++m_operations;
        return path.empty() || m_files.find(path) != m_files.end();
    }
    bool mayWrite(std::string_view path) override { return exists(path); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        ++m_operations;
        if (!path.empty())
            return SysfsFileError{ENOTDIR};
        std::vector<std::string> names;
        for (const auto& [name, file] : m_files)
            names.push_back(name);
        return names;
    }

private:
    struct File {
        std::string text;
        int failure = 0;
    };
    std::map<std::string, File, std::less<>> m_files;
    int m_unlistedFailure = 0;
    std::size_t m_operations = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view description(reinterpret_cast<const char*>(data), size);
    auto files = std::make_shared<DescribedFolder>(description);
    auto client = std::make_shared<AppleSMCSysfsUserClient>(files);

    // The open: the name, one listing per scan, each listed label once, the
    // cursor's two checks.
    auto handle = client->openService(SMCUserClient::smcServiceClass);
    FUZZ_CHECK(files->operations() <= files->entries() + 8);
    if (handle)
        client->closeService(*handle);

    LiveSMCDriver driver(SMCUserClientSettings::userClient(client), true);
    (void)driver.hardwareCapability();
    const auto fans = driver.readFans();
    if (fans) {
        FUZZ_CHECK(fans->size() <= static_cast<std::size_t>(AppleSMCSysfsUserClient::maximumFanCount));
        for (const FanInfo& fan : *fans)
            FUZZ_CHECK(fan.index >= 0 && fan.index < SMCKey::maximumFanCount);
    }
    (void)driver.readThermalReading();
    (void)driver.setFanTargetRPM(0, 3000);
    (void)driver.restoreAutomaticControl();
    (void)driver.rebindConnection();
    (void)driver.readFans();
    // Each SMC exchange costs a few file operations (a key found through
    // the cursor a binary search of them); a session of the driver is a few
    // hundred exchanges past the 2048 keys discovery may list.
    FUZZ_CHECK(files->operations() <= 400000);
    return 0;
}
