#pragma once

#include "SMCBridge/Common/Result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// Why a preference could not be stored; `description()` is readable text
/// ("Could not store app.tavrix.curvePresets: No space left on device").
class PreferencesError {
public:
    explicit PreferencesError(std::string description)
        : m_description(std::move(description))
    { }
    const std::string& description() const { return m_description; }
    friend bool operator==(const PreferencesError&, const PreferencesError&) = default;

private:
    std::string m_description;
};

/// The user's preferences: one file per key in one directory
/// ($XDG_CONFIG_HOME/tavrix/), each holding exactly the stored bytes.
///
/// A write goes to a temporary file beside the target, is flushed to disk
/// and then renamed over the target, so a crash or a full disk leaves either
/// the old value or the new one, never a mixture. Reads never fail: a
/// missing or unreadable file reads as no value, and stays on disk until the
/// next write replaces it.
class PreferencesStore {
public:
    /// A file larger than this reads as no value.
    static constexpr std::size_t maximumValueBytes = 16U << 20U;

    explicit PreferencesStore(std::filesystem::path directory);

    /// $XDG_CONFIG_HOME/tavrix, or ~/.config/tavrix when XDG_CONFIG_HOME is
    /// unset, empty or not absolute. Absent without a usable home.
    static std::optional<std::filesystem::path> defaultDirectory();

    const std::filesystem::path& directory() const { return m_directory; }

    /// The bytes stored under `key`, or absent.
    std::optional<std::string> read(std::string_view key) const;

    /// Replaces the value under `key` atomically; creates the directory (and
    /// its parents, private to the user) on first use.
    Result<void, PreferencesError> write(std::string_view key, std::string_view bytes) const;

    /// The first half of a write: the new value sits complete and flushed in
    /// a temporary file. Destroying it without `commit` removes that file.
    class StagedWrite {
    public:
        StagedWrite(StagedWrite&& other) noexcept;
        StagedWrite& operator=(StagedWrite&&) = delete;
        StagedWrite(const StagedWrite&) = delete;
        StagedWrite& operator=(const StagedWrite&) = delete;
        ~StagedWrite();

        const std::filesystem::path& temporaryPath() const { return m_temporary; }

    private:
        friend class PreferencesStore;
        StagedWrite(std::filesystem::path temporary, std::filesystem::path target, std::string key);

        std::filesystem::path m_temporary;
        std::filesystem::path m_target;
        std::string m_key;
    };

    Result<StagedWrite, PreferencesError> stage(std::string_view key, std::string_view bytes) const;
    /// The second half: renames the staged file over the target.
    Result<void, PreferencesError> commit(StagedWrite staged) const;

    /// Whether `key` can name a file here: not empty, no "/", no NUL, not
    /// beginning with "." (temporary files do).
    static bool isValidKey(std::string_view key);

private:
    void removeStaleTemporaries(std::string_view key) const;

    std::filesystem::path m_directory;
};

} // namespace tavrix
