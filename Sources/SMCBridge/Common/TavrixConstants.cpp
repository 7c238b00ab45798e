#include "SMCBridge/Common/TavrixConstants.h"

#include "SMCBridge/Common/BuildSettings.h"

namespace tavrix {

const std::string_view TavrixConstants::teamID = buildSettings::teamID;

std::string TavrixConstants::heartbeatReply(std::string_view version)
{
    std::string reply = "alive:";
    reply += version;
    return reply;
}

std::optional<std::string> TavrixConstants::parseHelperVersion(std::string_view heartbeatReply)
{
    constexpr std::string_view prefix = "alive:";
    if (!heartbeatReply.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = heartbeatReply.substr(prefix.size());
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = rest.find_first_not_of(whitespace);
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto last = rest.find_last_not_of(whitespace);
    return std::string(rest.substr(first, last - first + 1));
}

std::optional<std::string> TavrixConstants::clientCodeSigningRequirement(std::string_view teamIdentifier)
{
    if (teamIdentifier.empty())
        return std::nullopt;
    std::string requirement = "anchor apple generic and identifier \"";
    requirement += TavrixConstants::appBundleID;
    requirement += "\" and certificate leaf[subject.OU] = \"";
    requirement += teamIdentifier;
    requirement += "\"";
    return requirement;
}

} // namespace tavrix
