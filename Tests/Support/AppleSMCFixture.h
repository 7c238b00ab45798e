#pragma once

// The applesmc fixture trees (Tests/Fixtures/AppleSMC/) for tests: a private
// copy of one in a temporary folder, its files read and written, and the two
// stand-ins for what a plain folder cannot do: the kernel's key_at_index
// cursor and failing file operations.

#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "SMCBridge/Driver/SysfsFileAccess.h"

#include "FixtureTreeCopy.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tavrix::testing {

/// A copy of one fixture tree, removed with the object. `sysfsRoot()` is the
/// folder laid out like /sys.
class AppleSMCFixture {
public:
    explicit AppleSMCFixture(const std::string& name)
        : m_copy("tavrix-applesmc", std::filesystem::path(TAVRIX_APPLESMC_FIXTURES_DIR) / name)
    { }
    AppleSMCFixture(const AppleSMCFixture&) = delete;
    AppleSMCFixture& operator=(const AppleSMCFixture&) = delete;

    bool isValid() const { return !m_copy.folder().empty() && std::filesystem::exists(device()); }
    std::string sysfsRoot() const { return (std::filesystem::path(m_copy.folder()) / "sys").string(); }
    std::string device() const { return AppleSMCSysfsUserClient::deviceDirectory(sysfsRoot()); }
    std::string keyTablePath() const { return (std::filesystem::path(m_copy.folder()) / "keys.txt").string(); }

    /// The file's text, without its final newline; "" when it cannot be read.
    std::string read(const std::string& file) const { return FixtureTreeCopy::read(device() + "/" + file); }
    void write(const std::string& file, const std::string& text) const
    {
        FixtureTreeCopy::write(device() + "/" + file, text);
    }
    double number(const std::string& file) const { return std::stod(read(file)); }

private:
    FixtureTreeCopy m_copy;
};

/// One key of the SMC's table as the cursor shows it.
struct CursorKey {
    std::string name;
    std::string type;
    std::string data; ///< raw bytes
};

/// The key table of a fixture (keys.txt: name|type|hex data, one a line).
inline std::vector<CursorKey> loadKeyTable(const std::string& path)
{
    std::vector<CursorKey> keys;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || (line[0] == '#' && line.rfind("#KEY", 0) != 0))
            continue;
        const auto first = line.find('|');
        const auto second = line.find('|', first + 1);
        CursorKey key{line.substr(0, first), line.substr(first + 1, second - first - 1), {}};
        const std::string hex = line.substr(second + 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            key.data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        keys.push_back(std::move(key));
    }
    return keys;
}

/// The files of a device folder, with the kernel's key_at_index cursor
/// modelled over a key table: writing an index below the key count moves
/// the cursor (else EINVAL), and the four key_at_index_* files answer for
/// the key under it. `writable` is whether this process may write the
/// cursor (root). `foreignMoves` makes another process move the cursor right
/// after that many of our next writes to it.
class KernelCursorModel final : public SysfsFileAccess {
public:
    KernelCursorModel(std::string device, std::vector<CursorKey> keys, bool writable)
        : m_files(std::move(device))
        , m_keys(std::move(keys))
        , m_writable(writable)
    { }

    void moveCursorBehindOurBack(int times)
    {
        std::lock_guard lock(m_mutex);
        m_foreignMoves = times;
    }
    int cursorWrites()
    {
        std::lock_guard lock(m_mutex);
        return m_cursorWrites;
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        std::lock_guard lock(m_mutex);
        if (path == "key_at_index")
            return std::to_string(m_cursor) + "\n";
        if (path.rfind("key_at_index_", 0) == 0) {
            if (m_cursor >= m_keys.size())
                return SysfsFileError{EINVAL};
            const CursorKey& key = m_keys[m_cursor];
            if (path == "key_at_index_name")
                return key.name + "\n";
            if (path == "key_at_index_type")
                return key.type + "\n";
            if (path == "key_at_index_data_length")
                return std::to_string(key.data.size()) + "\n";
            if (path == "key_at_index_data")
                return key.data;
        }
        return m_files.readFile(path);
    }

    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        if (path != "key_at_index")
            return m_files.writeFile(path, text);
        if (!m_writable)
            return SysfsFileError{EACCES};
        ++m_cursorWrites;
        const unsigned long index = std::strtoul(std::string(text).c_str(), nullptr, 10);
        if (index >= m_keys.size())
            return SysfsFileError{EINVAL};
        m_cursor = index;
        if (m_foreignMoves > 0) {
            --m_foreignMoves;
            m_cursor = (index + 1) % m_keys.size();
        }
        return {};
    }

    bool exists(std::string_view path) override
    {
        if (path == "key_at_index" || path.rfind("key_at_index_", 0) == 0)
            return m_files.exists("");
        return m_files.exists(path);
    }

    bool mayWrite(std::string_view path) override
    {
        if (path == "key_at_index")
            return m_writable;
        return m_files.mayWrite(path);
    }

    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        auto names = m_files.listFolder(path);
        if (names && path.empty())
            for (const char* cursorFile : {"key_at_index", "key_at_index_name", "key_at_index_type",
                     "key_at_index_data_length", "key_at_index_data"})
                names->emplace_back(cursorFile);
        return names;
    }

private:
    std::mutex m_mutex;
    DirectorySysfsFileAccess m_files;
    const std::vector<CursorKey> m_keys;
    const bool m_writable;
    std::size_t m_cursor = 0;
    int m_foreignMoves = 0;
    int m_cursorWrites = 0;
};

/// Another access with chosen operations failing with chosen errno values,
/// as the kernel's files fail (EIO when the SMC does not answer, ENODEV
/// while the device goes away, EINVAL, EACCES).
class FaultInjectingFiles final : public SysfsFileAccess {
public:
    explicit FaultInjectingFiles(std::shared_ptr<SysfsFileAccess> inner)
        : m_inner(std::move(inner))
    { }

    void failReads(const std::string& path, int code)
    {
        std::lock_guard lock(m_mutex);
        m_readFaults[path] = code;
    }
    void failWrites(const std::string& path, int code)
    {
        std::lock_guard lock(m_mutex);
        m_writeFaults[path] = code;
    }
    /// Every listing of the folder fails with `code` (0: none fails).
    void failListing(int code)
    {
        std::lock_guard lock(m_mutex);
        m_listFault = code;
    }
    void clearFaults()
    {
        std::lock_guard lock(m_mutex);
        m_readFaults.clear();
        m_writeFaults.clear();
        m_listFault = 0;
    }
    /// The writes asked for so far, as "path=text" without the newline.
    std::vector<std::string> writes()
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

    Result<std::string, SysfsFileError> readFile(std::string_view path) override
    {
        if (auto code = fault(m_readFaults, path))
            return SysfsFileError{code};
        return m_inner->readFile(path);
    }
    Result<void, SysfsFileError> writeFile(std::string_view path, std::string_view text) override
    {
        {
            std::lock_guard lock(m_mutex);
            std::string_view value = text;
            if (!value.empty() && value.back() == '\n')
                value.remove_suffix(1);
            m_writes.push_back(std::string(path) + "=" + std::string(value));
        }
        if (auto code = fault(m_writeFaults, path))
            return SysfsFileError{code};
        return m_inner->writeFile(path, text);
    }
    bool exists(std::string_view path) override { return m_inner->exists(path); }
    bool mayWrite(std::string_view path) override { return m_inner->mayWrite(path); }
    Result<std::vector<std::string>, SysfsFileError> listFolder(std::string_view path) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_listFault != 0)
                return SysfsFileError{m_listFault};
        }
        return m_inner->listFolder(path);
    }

private:
    int fault(const std::map<std::string, int, std::less<>>& faults, std::string_view path)
    {
        std::lock_guard lock(m_mutex);
        auto it = faults.find(path);
        return it == faults.end() ? 0 : it->second;
    }

    std::shared_ptr<SysfsFileAccess> m_inner;
    std::mutex m_mutex;
    std::map<std::string, int, std::less<>> m_readFaults;
    std::map<std::string, int, std::less<>> m_writeFaults;
    std::vector<std::string> m_writes;
    int m_listFault = 0;
};

} // namespace tavrix::testing
