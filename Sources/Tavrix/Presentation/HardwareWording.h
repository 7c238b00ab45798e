#pragma once

#include <QString>

namespace tavrix {

/// The texts that name a Mac or macOS, as they read on a computer that is
/// not one (a ThinkPad, a desktop board driven through hwmon): "your Mac"
/// becomes "your computer", "macOS" as the one that controls the fans
/// becomes "the firmware". One table for the whole interface; on applesmc
/// and the simulator every text stays as written.
struct HardwareWording {
    /// One row: the phrase as written for a Mac, and for other computers.
    struct Phrase {
        const char16_t* mac;
        const char16_t* other;
    };

    /// `text` with every phrase of the table replaced when `macHardware` is
    /// false; unchanged when it is true.
    static QString text(const QString& text, bool macHardware);

    /// Whether this process drives a Mac's fans; set once at start from
    /// the SMC backend, a Mac until then.
    static bool macHardware();
    static void setMacHardware(bool macHardware);
};

} // namespace tavrix
