#pragma once

// A private copy of one fixture tree in a temporary folder, removed with the
// object, and the plain reads and writes of its files that tests make.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrix::testing {

class FixtureTreeCopy {
public:
    /// Copies `source` into a new folder named after `prefix`; `folder()` is
    /// empty when the folder could not be made.
    FixtureTreeCopy(const std::string& prefix, const std::filesystem::path& source,
        std::filesystem::copy_options options = std::filesystem::copy_options::recursive)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_folder = pattern;
        std::filesystem::copy(source, m_folder, options);
    }
    ~FixtureTreeCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    FixtureTreeCopy(const FixtureTreeCopy&) = delete;
    FixtureTreeCopy& operator=(const FixtureTreeCopy&) = delete;

    const std::string& folder() const { return m_folder; }

    /// The file's text, without its final newline; "" when it cannot be read.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string value = text.str();
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    /// Writes the text as one line, the way sysfs files hold it.
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text << '\n'; }

private:
    std::string m_folder;
};

} // namespace tavrix::testing
