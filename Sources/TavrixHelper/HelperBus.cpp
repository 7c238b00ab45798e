#include "TavrixHelper/HelperBus.h"

#include "TavrixHelper/XPCClientValidator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <systemd/sd-bus.h>
#include <vector>

namespace tavrix {

struct HelperBus::Connection {
    HelperBus* owner = nullptr;
    std::string name;
    bool accepted = false;
    sd_bus_track* track = nullptr;

    ~Connection()
    {
        if (track)
            sd_bus_track_unref(track);
    }
};

namespace {

using MessageRef = std::shared_ptr<sd_bus_message>;

MessageRef retain(sd_bus_message* message)
{
    return MessageRef(sd_bus_message_ref(message), [](sd_bus_message* m) { sd_bus_message_unref(m); });
}

// Appends an optional text as an array of zero or one strings.
int appendOptionalText(sd_bus_message* reply, const std::optional<std::string>& text)
{
    int r = sd_bus_message_open_container(reply, 'a', "s");
    if (r < 0)
        return r;
    if (text) {
        r = sd_bus_message_append(reply, "s", text->c_str());
        if (r < 0)
            return r;
    }
    return sd_bus_message_close_container(reply);
}

// Sends a reply built by `fill`; a reply that cannot be built or sent is
// lost with its caller, who sees a time-out.
template <class Fill>
int sendReply(sd_bus_message* call, Fill&& fill)
{
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0)
        return r;
    r = fill(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The kernel's "no group" id.
constexpr gid_t noGroup = static_cast<gid_t>(-1);

// The group ids of a "UnixGroupIDs" entry (a variant holding "au").
int readGroups(sd_bus_message* reply, std::vector<gid_t>& groups)
{
    int r = sd_bus_message_enter_container(reply, 'v', "au");
    if (r < 0)
        return r;
    const void* data = nullptr;
    std::size_t size = 0;
    if ((r = sd_bus_message_read_array(reply, 'u', &data, &size)) < 0)
        return r;
    const auto* ids = static_cast<const std::uint32_t*>(data);
    groups.assign(ids, ids + size / sizeof(std::uint32_t));
    return sd_bus_message_exit_container(reply);
}

} // namespace

HelperBus::HelperBus(
    sd_bus* bus, HelperEventLoop& loop, std::shared_ptr<HelperXPCService> service, std::string procRoot)
    : m_bus(sd_bus_ref(bus))
    , m_loop(loop)
    , m_service(std::move(service))
    , m_procRoot(std::move(procRoot))
{ }

HelperBus::~HelperBus()
{
    m_connections.clear();
    if (m_objectSlot)
        sd_bus_slot_unref(m_objectSlot);
    sd_bus_unref(m_bus);
}

std::optional<AuditToken> HelperBus::auditTokenFor(const char* sender)
{
    // What the bus recorded when the client connected, not what the
    // client says about itself.
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionCredentials", &error, &reply, "s", sender);
    sd_bus_error_free(&error);
    if (r < 0)
        return std::nullopt;

    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> uid;
    std::vector<gid_t> groups; // effective and supplementary, when it connected
    r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r > 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &key)) < 0)
            break;
        std::uint32_t value = 0;
        if (std::strcmp(key, "ProcessID") == 0 && sd_bus_message_read(reply, "v", "u", &value) > 0)
            pid = value;
        else if (std::strcmp(key, "UnixUserID") == 0 && sd_bus_message_read(reply, "v", "u", &value) > 0)
            uid = value;
        else if (std::strcmp(key, "UnixGroupIDs") == 0) {
            if ((r = readGroups(reply, groups)) < 0)
                break;
        } else if ((r = sd_bus_message_skip(reply, "v")) < 0)
            break;
        if ((r = sd_bus_message_exit_container(reply)) < 0)
            break;
    }
    sd_bus_message_unref(reply);
    if (r < 0 || !pid || !uid || *pid == 0)
        return std::nullopt;

    const auto processId = static_cast<pid_t>(*pid);
    const auto startTime = XPCClientValidator::processStartTime(m_procRoot, processId);
    auto gid = XPCClientValidator::processEffectiveGroup(m_procRoot, processId);
    if (!startTime || !gid)
        return std::nullopt;
    // The group counts only if the process had it when it connected: one
    // that gained it later (by exec of a set-group-id program) gets "no
    // group", which the validator never accepts.
    if (std::find(groups.begin(), groups.end(), *gid) == groups.end())
        gid = noGroup;
    return AuditToken::make(processId, static_cast<uid_t>(*uid), *gid, *startTime);
}

bool HelperBus::authorize(sd_bus_message* message, sd_bus_error* error)
{
    const char* sender = sd_bus_message_get_sender(message);
    if (!sender) {
        sd_bus_error_set(error, accessDeniedError, "Only the signed Tavrix application may command the helper.");
        return false;
    }
    auto it = m_connections.find(sender);
    if (it == m_connections.end()) {
        auto connection = std::make_unique<Connection>();
        connection->owner = this;
        connection->name = sender;
        // Tracking starts before the bus is asked about the caller: if the
        // caller is gone by the time it answers, the answer fails; if it goes
        // later, the tracker sees it.
        if (sd_bus_track_new(m_bus, &connection->track, onConnectionGone, connection.get()) < 0
            || sd_bus_track_add_name(connection->track, sender) < 0) {
            sd_bus_error_set(error, accessDeniedError, "Only the signed Tavrix application may command the helper.");
            return false;
        }
        connection->accepted = m_service->shouldAcceptNewConnection(auditTokenFor(sender));
        it = m_connections.emplace(sender, std::move(connection)).first;
    }
    if (!it->second->accepted) {
        sd_bus_error_set(error, accessDeniedError, "Only the signed Tavrix application may command the helper.");
        return false;
    }
    return true;
}

int HelperBus::onConnectionGone(sd_bus_track*, void* userdata)
{
    auto* connection = static_cast<Connection*>(userdata);
    HelperBus* owner = connection->owner;
    const bool accepted = connection->accepted;
    owner->m_connections.erase(connection->name); // frees the tracker; sd-bus holds it until we return
    if (accepted)
        owner->m_service->connectionInvalidated();
    return 0;
}

int HelperBus::onPingHeartbeat(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->pingHeartbeat([&](bool ok, std::string text) {
        r = sd_bus_reply_method_return(message, "bs", static_cast<int>(ok), text.c_str());
    });
    return r;
}

int HelperBus::onApplyFanTarget(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    std::int64_t fanIndex = 0;
    double rpm = 0;
    double acousticCeiling = 0;
    int r = sd_bus_message_read(message, "xdd", &fanIndex, &rpm, &acousticCeiling);
    if (r < 0)
        return r;
    if (!self->authorize(message, error))
        return -EACCES;
    self->m_service->applyFanTarget(
        fanIndex, rpm, acousticCeiling, [&](bool ok, double appliedRPM, std::optional<std::string> text) {
            r = sendReply(message, [&](sd_bus_message* reply) {
                const int a = sd_bus_message_append(reply, "bd", static_cast<int>(ok), appliedRPM);
                return a < 0 ? a : appendOptionalText(reply, text);
            });
        });
    return r;
}

int HelperBus::onRestoreAutomaticControl(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->restoreAutomaticControl([&](bool ok, std::optional<std::string> text) {
        r = sendReply(message, [&](sd_bus_message* reply) {
            const int a = sd_bus_message_append(reply, "b", static_cast<int>(ok));
            return a < 0 ? a : appendOptionalText(reply, text);
        });
    });
    return r;
}

int HelperBus::onRunReadinessSelfTest(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    // The reply comes from the service's worker; it is sent from the loop.
    HelperEventLoop* loop = &self->m_loop;
    self->m_service->runReadinessSelfTest([loop, call = retain(message)](ReadinessCheckResult result) {
        loop->post([call, result = std::move(result)] {
            (void)sd_bus_reply_method_return(call.get(), "bxbbbs", static_cast<int>(result.passed),
                static_cast<std::int64_t>(result.fanCount), static_cast<int>(result.isFanless),
                static_cast<int>(result.diagnosticUnlockVerified), static_cast<int>(result.autoRestoreVerified),
                result.message.c_str()); // a caller that left gets nothing
        });
    });
    return 1;
}

int HelperBus::onQueryHealthStatus(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->queryHealthStatus([&](bool ok, bool manualControlActive, std::string summary) {
        r = sd_bus_reply_method_return(
            message, "bbs", static_cast<int>(ok), static_cast<int>(manualControlActive), summary.c_str());
    });
    return r;
}

int HelperBus::onTerminateForUpgrade(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->terminateForUpgrade(
        [&](bool ok) { r = sd_bus_reply_method_return(message, "b", static_cast<int>(ok)); });
    return r;
}

int HelperBus::onStartFanCalibration(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->startFanCalibration([&](bool ok, std::optional<std::string> text) {
        r = sendReply(message, [&](sd_bus_message* reply) {
            const int a = sd_bus_message_append(reply, "b", static_cast<int>(ok));
            return a < 0 ? a : appendOptionalText(reply, text);
        });
    });
    return r;
}

int HelperBus::onQueryFanCalibration(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<HelperBus*>(userdata);
    if (!self->authorize(message, error))
        return -EACCES;
    int r = 0;
    self->m_service->queryFanCalibration([&](std::string state, double fraction, std::string line, std::string text) {
        r = sd_bus_reply_method_return(message, "sdss", state.c_str(), fraction, line.c_str(), text.c_str());
    });
    return r;
}

namespace {

// Every method is callable by unprivileged users: the peer check in
// authorize() decides, not sd-bus's privilege test.
constexpr std::uint64_t callable = SD_BUS_VTABLE_UNPRIVILEGED;

} // namespace

int HelperBus::exportObject()
{
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES(
            "PingHeartbeat", "", "", "bs", SD_BUS_PARAM(ok) SD_BUS_PARAM(text), onPingHeartbeat, callable),
        SD_BUS_METHOD_WITH_NAMES("ApplyFanTarget", "xdd",
            SD_BUS_PARAM(fanIndex) SD_BUS_PARAM(rpm) SD_BUS_PARAM(acousticCeiling), "bdas",
            SD_BUS_PARAM(ok) SD_BUS_PARAM(appliedRPM) SD_BUS_PARAM(message), onApplyFanTarget, callable),
        SD_BUS_METHOD_WITH_NAMES("RestoreAutomaticControl", "", "", "bas", SD_BUS_PARAM(ok) SD_BUS_PARAM(message),
            onRestoreAutomaticControl, callable),
        SD_BUS_METHOD_WITH_NAMES("RunReadinessSelfTest", "", "", "bxbbbs",
            SD_BUS_PARAM(passed) SD_BUS_PARAM(fanCount) SD_BUS_PARAM(isFanless) SD_BUS_PARAM(diagnosticUnlockVerified)
                SD_BUS_PARAM(autoRestoreVerified) SD_BUS_PARAM(message),
            onRunReadinessSelfTest, callable),
        SD_BUS_METHOD_WITH_NAMES("QueryHealthStatus", "", "", "bbs",
            SD_BUS_PARAM(ok) SD_BUS_PARAM(manualControlActive) SD_BUS_PARAM(summary), onQueryHealthStatus, callable),
        SD_BUS_METHOD_WITH_NAMES("TerminateForUpgrade", "", "", "b", SD_BUS_PARAM(ok), onTerminateForUpgrade, callable),
        SD_BUS_METHOD_WITH_NAMES("StartFanCalibration", "", "", "bas", SD_BUS_PARAM(ok) SD_BUS_PARAM(message),
            onStartFanCalibration, callable),
        SD_BUS_METHOD_WITH_NAMES("QueryFanCalibration", "", "", "sdss",
            SD_BUS_PARAM(state) SD_BUS_PARAM(fraction) SD_BUS_PARAM(line) SD_BUS_PARAM(message), onQueryFanCalibration,
            callable),
        SD_BUS_VTABLE_END,
    };
    const std::string path(TavrixHelperProtocol::objectPath);
    const std::string interface(TavrixHelperProtocol::interfaceName);
    return sd_bus_add_object_vtable(m_bus, &m_objectSlot, path.c_str(), interface.c_str(), vtable, this);
}

int HelperBus::requestName()
{
    const std::string name(TavrixHelperProtocol::busName);
    return sd_bus_request_name(m_bus, name.c_str(), 0);
}

} // namespace tavrix
