#pragma once

/// @file
/// Constants both programs must agree on.

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct TavrixConstants {
    /// The application's identity: the only code the helper accepts.
    static constexpr std::string_view appBundleID = "app.tavrix.mac";
    /// The helper's identity.
    static constexpr std::string_view helperBundleID = "app.tavrix.helper";
    /// The helper's service name on the bus; the same text as its identity.
    static constexpr std::string_view machServiceName = helperBundleID;
    /// The helper's service definition, by which the application registers it.
    static constexpr std::string_view helperPlistName = "app.tavrix.helper.plist";
    /// The signing team of both programs, from the build; may be empty.
    static const std::string_view teamID;
    /// The helper's version, carried in every heartbeat reply.
    static constexpr std::string_view helperBuildVersion = "1.0.1";

    /// "alive:" followed by the version.
    static std::string heartbeatReply(std::string_view version);

    /// The version in a heartbeat reply, or absent when the reply does not
    /// begin with "alive:" or carries only blanks after it.
    static std::optional<std::string> parseHelperVersion(std::string_view heartbeatReply);

    /// The requirement a client's code signature must meet: the
    /// application's identifier signed by the given team. Absent for an
    /// empty team, so that no client can ever satisfy it.
    static std::optional<std::string> clientCodeSigningRequirement(std::string_view teamIdentifier);
};

} // namespace tavrix
