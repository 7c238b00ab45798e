#pragma once

#include "SMCBridge/Common/Clocks.h"
#include "SMCBridge/Common/Result.h"
#include "Tavrix/Core/HistoryRecord.h"
#include "Tavrix/Core/HistoryRing.h"
#include "Tavrix/Core/HistoryTexts.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class HistoryStore;

/// Why the history file could not be written; `description` is readable.
struct HistoryFileError {
    std::string description;
};

/// The per-minute history on disk: `history.bin` under
/// `$XDG_STATE_HOME/tavrix/` (default `~/.local/state/tavrix/`), an 16-byte
/// header then one self-checking record per minute, appended once a minute
/// (format in docs/HISTORY_FORMAT.md).
///
/// A crash or a full disk loses at most the record being written: an
/// append that fails is cut off again, and damage to the last record only
/// (no whole record after it, all within one record of the end) is a torn
/// write, dropped on reading (and cut off before the next append). Anything else that does not read (another file's header,
/// a damaged record before the end, not a regular file, too large) is set
/// aside as `history.bin.corrupt` with a warning and a new file started.
/// The file keeps seven days: older minutes are dropped when it is read and
/// when it is rewritten, which happens once it holds more than eight days.
class HistoryFile {
public:
    static constexpr std::string_view fileName = "history.bin";
    static constexpr std::string_view setAsideSuffix = ".corrupt";
    static constexpr std::string_view magic = "TVXHIST1";
    static constexpr std::uint32_t formatVersion = 1;
    static constexpr std::size_t headerBytes = 16;
    static constexpr std::size_t maximumRecordBytes = 1024;
    static constexpr std::int64_t keptMilliseconds = 7LL * 24 * 60 * 60 * 1000;
    /// Past this many records the file is rewritten with the last seven days.
    static constexpr std::size_t rewriteAfterRecords = 8 * 24 * 60;
    static constexpr std::size_t maximumFileBytes = 16u << 20;

    /// `$XDG_STATE_HOME/tavrix`, else `$HOME/.local/state/tavrix`; absent
    /// when neither is an absolute path.
    static std::optional<std::filesystem::path> defaultDirectory();

    explicit HistoryFile(std::filesystem::path directory);

    const std::filesystem::path& path() const noexcept { return m_path; }
    /// Records the file is known to hold (after `load` and each append).
    std::size_t recordCount() const noexcept { return m_records; }

    /// What `load` found.
    struct LoadReport {
        std::size_t minutes = 0; ///< kept in the store
        std::size_t tooOld = 0;  ///< older than seven days, dropped
        bool tornTailDropped = false;
        bool setAside = false; ///< the file was set aside
    };
    /// Reads the file into `store` (minutes of the last seven days before
    /// `now`, oldest first), setting it aside when it does not read, and
    /// readies it for appending: a torn tail is cut off, and a file holding
    /// too-old minutes is rewritten.
    LoadReport load(HistoryStore& store, WallTime now);

    /// Appends one minute (the texts are those of the store it came from).
    Result<void, HistoryFileError> append(const history::Minute& minute, const HistoryTexts& texts);
    /// Replaces the file with `minutes` (written beside it, then renamed).
    Result<void, HistoryFileError> rewrite(const HistoryRing<history::Minute>& minutes, const HistoryTexts& texts);

    // The format, for tests and tools.
    static std::string header();
    static void encode(const history::Minute& minute, const HistoryTexts& texts, std::string& out);
    /// Minutes of `bytes` (a whole file), with their texts interned in
    /// `texts`; how the file ended.
    enum class Ending {
        clean,
        tornTail,
        corrupt,
        foreign
    };
    struct Decoded {
        std::vector<history::Minute> minutes;
        Ending ending = Ending::clean;
        std::size_t goodBytes = 0; ///< header and whole records before any damage
    };
    static Decoded decode(std::string_view bytes, HistoryTexts& texts);

private:
    void setAside(const char* why);

    std::filesystem::path m_directory;
    std::filesystem::path m_path;
    std::size_t m_records = 0;
};

} // namespace tavrix
