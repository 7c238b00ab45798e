#pragma once

// Whether a desktop test's program is installed where Debian puts it.

#include <string>

#include <unistd.h>

namespace tavrix::testing {

inline bool isProgramInstalled(const char* program)
{
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace tavrix::testing
