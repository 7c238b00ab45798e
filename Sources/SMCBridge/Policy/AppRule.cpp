#include "SMCBridge/Policy/AppRule.h"

namespace tavrix {

const std::vector<AppRule>& AppRule::defaultRules()
{
    static const std::vector<AppRule> rules{
        AppRule(UUID::random(), "com.apple.dt.Xcode", "Xcode", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "com.electron.ollama", "Ollama", ThermalProfile::auto_, true, true),
        AppRule(UUID::random(), "org.blenderfoundation.blender", "Blender", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "com.valvesoftware.steam", "Steam", ThermalProfile::auto_, true, false),
        AppRule(UUID::random(), "com.codeweavers.CrossOver", "CrossOver", ThermalProfile::auto_, true, false),
    };
    return rules;
}

} // namespace tavrix
