#pragma once

/// @file
/// The calibration tables of hwmon devices, one self-checking file per
/// device under a folder that only root may write.

#include "SMCBridge/Common/Result.h"
#include "SMCBridge/Driver/FanCalibration.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

/// Why the tables of a device could not be loaded or saved.
struct FanCalibrationStoreError {
    enum class Kind : std::uint8_t {
        /// The file or its folder could not be read (permissions, I/O).
        unreadable,
        /// The file or its folder may be written by someone but root or this
        /// process's user, or is not a regular file: never trusted.
        unsafeOwnership,
        /// Not a calibration file, a checksum that does not match, a table
        /// that cannot drive a fan: refused whole and kept aside.
        damaged,
        /// A format this version does not read.
        unsupportedFormat,
        /// A calibration of another device.
        wrongIdentity,
        /// The file could not be written; the previous one is unchanged.
        writeFailed,
    };
    Kind kind = Kind::unreadable;
    /// The user-visible message, naming the file and what is wrong with it.
    std::string message;

    friend bool operator==(const FanCalibrationStoreError&, const FanCalibrationStoreError&) = default;
};

/// The calibration files of one folder, `/var/lib/tavrix` unless told.
///
/// A device's file holds the tables of all its fans with a format number,
/// the device's identity and a CRC-32 over the rest; a file that fails any
/// check is refused whole, never partly used, and renamed to `….damaged`
/// so that it can be looked at and a new calibration can take its place.
/// Saving writes a new file beside the old one and renames it over, so a
/// crash leaves either the old tables or the new ones.
class FanCalibrationStore {
public:
    static constexpr std::string_view defaultDirectory = "/var/lib/tavrix";
    /// The version of the file format `save` writes and `load` reads.
    static constexpr int formatVersion = 1;
    /// Files longer than this are refused as damaged.
    static constexpr std::size_t maximumFileBytes = 64 * 1024;

    explicit FanCalibrationStore(std::string directory = std::string(defaultDirectory));

    /// The tables saved for `identity`; none when there is no file.
    Result<std::vector<FanCalibration>, FanCalibrationStoreError> load(std::string_view identity) const;
    /// Replaces the tables of `identity`, creating the folder (mode 0755)
    /// when it is missing. Every table must pass `validationError()`.
    Result<void, FanCalibrationStoreError> save(
        std::string_view identity, const std::vector<FanCalibration>& tables) const;

    /// The file of `identity`: its letters, digits and dashes (anything
    /// else becomes "_"), a hash of the whole
    /// identity so that two never share a file, and `.calibration`.
    std::string pathFor(std::string_view identity) const;
    /// Beside it, `….modes`: what taking the device's fans found
    /// (`HwmonDevice`'s memory), shared by everything that takes them.
    std::string modeMemoryPathFor(std::string_view identity) const;
    const std::string& directory() const noexcept { return m_directory; }

    /// The file's text for `identity` and `tables`.
    static std::string encode(std::string_view identity, const std::vector<FanCalibration>& tables);
    /// The tables of a file's text, checked against `identity`; `path`
    /// only names the file in messages.
    static Result<std::vector<FanCalibration>, FanCalibrationStoreError> decode(
        std::string_view text, std::string_view identity, std::string_view path);

private:
    std::string m_directory;
};

} // namespace tavrix
