#include "Tavrix/Context/ApplicationIdentity.h"

#include "SMCBridge/Common/HexDigit.h"

#include <cctype>

namespace tavrix {

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Undoes systemd's unit-name escaping ("\x2d" for "-", and so on).
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int high = hexDigitValue(text[i + 2]);
            const int low = hexDigitValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// "<body>-<random>" → "<body>"; absent when there is no random part.
std::optional<std::string_view> withoutRandomSuffix(std::string_view body)
{
    const auto dash = body.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == body.size())
        return std::nullopt;
    return body.substr(0, dash);
}

std::optional<std::string> nonEmpty(std::string id)
{
    if (id.empty())
        return std::nullopt;
    return id;
}

} // namespace

namespace {

// An application may make cgroups of its own below its unit, so the
// innermost application unit on the path is the one.
std::optional<std::string> innermostApplicationUnit(std::string_view path)
{
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (auto id = ApplicationIdentity::fromUnitName(component))
            return id;
        if (slash == std::string_view::npos)
            break;
        path = path.substr(0, slash);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ApplicationIdentity::fromUnitName(std::string_view unit)
{
    std::string_view body;
    if (unit.rfind("app-", 0) == 0) {
        // app[-<launcher>]-<id>-<random>.scope, app[-<launcher>]-<id>[@<random>].service
        body = unit.substr(4);
        if (endsWith(body, ".scope")) {
            auto trimmed = withoutRandomSuffix(body.substr(0, body.size() - 6));
            if (!trimmed)
                return std::nullopt;
            body = *trimmed;
        } else if (endsWith(body, ".service")) {
            body = body.substr(0, body.size() - 8);
            if (const auto at = body.find('@'); at != std::string_view::npos)
                body = body.substr(0, at);
        } else {
            return std::nullopt;
        }
        // The id has its own dashes escaped, so a dash left separates the
        // launcher from it.
        if (const auto dash = body.find('-'); dash != std::string_view::npos)
            body = body.substr(dash + 1);
        return nonEmpty(unescape(body));
    }
    if (unit.rfind("flatpak-", 0) == 0 && endsWith(unit, ".scope")) {
        auto trimmed = withoutRandomSuffix(unit.substr(8, unit.size() - 8 - 6));
        if (!trimmed)
            return std::nullopt;
        return nonEmpty(unescape(*trimmed));
    }
    return std::nullopt;
}

std::optional<std::string> ApplicationIdentity::fromCgroup(std::string_view cgroupFile)
{
    std::optional<std::string_view> unified;
    std::optional<std::string_view> systemdV1;
    while (!cgroupFile.empty()) {
        const auto end = cgroupFile.find('\n');
        const std::string_view line = cgroupFile.substr(0, end);
        cgroupFile = end == std::string_view::npos ? std::string_view() : cgroupFile.substr(end + 1);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (id == "0" && controllers.empty())
            unified = path;
        else if (controllers == "name=systemd")
            systemdV1 = path;
    }
    // Hybrid machines have both; either may be the one systemd keeps its
    // units in.
    for (const auto& candidate : {unified, systemdV1}) {
        if (!candidate)
            continue;
        if (auto id = innermostApplicationUnit(*candidate))
            return id;
    }
    return std::nullopt;
}

std::string ApplicationIdentity::executableName(std::string_view exeLink)
{
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(exeLink, deleted))
        exeLink.remove_suffix(deleted.size());
    const auto slash = exeLink.rfind('/');
    return std::string(slash == std::string_view::npos ? exeLink : exeLink.substr(slash + 1));
}

} // namespace tavrix
