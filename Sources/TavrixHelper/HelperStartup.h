#pragma once

// What every helper executable does in its main: the live driver that
// TAVRIX_SMC chooses, the peer check trusting what the executable was built
// to trust, the standard streams.

#include <string>
#include <string_view>

namespace tavrix {

class HelperStartup {
public:
    /// Whom the helper accepts commands from; each executable compiles its
    /// own in (the installed helper's come from the build's cache variables).
    struct Trust {
        std::string applicationPath;
        std::string_view applicationGroup; ///< a group name or a decimal id
        std::string_view teamPublicKeyHex;
    };

    /// Runs `HelperMain` on this machine's SMC; the exit status.
    static int run(int argc, char** argv, const Trust& trust);
};

} // namespace tavrix
