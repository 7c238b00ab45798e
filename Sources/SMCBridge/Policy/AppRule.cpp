#include "SMCBridge/Policy/AppRule.h"

namespace tavrix {

const std::vector<AppRule>& AppRule::defaultRules()
{
    // The identifiers are what the context monitor reports for each
    // application on a Debian 12 desktop when it is installed the usual way:
    // the desktop-file id of the entry it ships (a desktop launches it in an
    // "app-<id>-….scope" unit), else its executable's name.
    //
    //   Xcode      "com.apple.dt.Xcode"  no Linux build; the macOS identifier stays
    //   Ollama     "ollama"              the vendor's install script: /usr/local/bin/ollama
    //                                    run by ollama.service, no desktop entry
    //   Blender    "blender"             Debian's blender: /usr/share/applications/blender.desktop
    //   Steam      "steam"               Debian's steam-installer and Valve's steam-launcher:
    //                                    /usr/share/applications/steam.desktop
    //   CrossOver  "crossover"           CodeWeavers' .deb: /opt/cxoffice/bin/crossover
    static const std::vector<AppRule> rules{
        AppRule(UUID::random(), "com.apple.dt.Xcode", "Xcode", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "ollama", "Ollama", ThermalProfile::auto_, true, true),
        AppRule(UUID::random(), "blender", "Blender", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "steam", "Steam", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "crossover", "CrossOver", ThermalProfile::auto_, true, false),
    };
    return rules;
}

} // namespace tavrix
