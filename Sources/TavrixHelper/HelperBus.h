#pragma once

// The helper's object on the system bus.

#include "TavrixHelper/HelperEventLoop.h"
#include "TavrixHelper/HelperXPCService.h"

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

/// Exports the command service as `/app/tavrix/helper` with interface
/// `app.tavrix.Helper1` and takes the name `app.tavrix.helper`.
///
/// A connection is one client's unique bus name. Its first call decides:
/// the bus's record of the caller (process id and user, recorded when it
/// connected) goes to the service's acceptance path; a refused connection
/// gets an access-denied error for that and every later call, an accepted
/// one is tracked, and when it leaves the bus the fans go back to the
/// firmware. The verdict stays with the name until it leaves the bus: what
/// the bus recorded of a connection never changes, so a process that turns
/// into something else by exec keeps the verdict of the connection it made
/// before, and a later call from a refused connection costs a map look-up.
/// A name that left is forgotten; a new connection is judged afresh. Everything runs on the loop's thread; the self-test replies
/// come back to it through the loop.
class HelperBus {
public:
    /// The D-Bus error a refused caller gets.
    static constexpr const char* accessDeniedError = "org.freedesktop.DBus.Error.AccessDenied";

    /// `bus` must be attached to `loop`; both must outlive the object.
    HelperBus(
        sd_bus* bus, HelperEventLoop& loop, std::shared_ptr<HelperXPCService> service, std::string procRoot = "/proc");
    ~HelperBus();

    HelperBus(const HelperBus&) = delete;
    HelperBus& operator=(const HelperBus&) = delete;

    /// Adds the object; 0 or a negative errno.
    int exportObject();
    /// Takes the bus name (last, once everything is ready); 0 or a negative errno.
    int requestName();

    /// Connections currently known (accepted or refused), for inspection.
    std::size_t knownConnectionCount() const noexcept { return m_connections.size(); }

private:
    struct Connection;

    /// Finds or decides the caller's connection; false (with `error` set)
    /// when it is refused.
    bool authorize(sd_bus_message* message, sd_bus_error* error);
    std::optional<AuditToken> auditTokenFor(const char* sender);
    static int onConnectionGone(sd_bus_track* track, void* userdata);

    static int onPingHeartbeat(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onApplyFanTarget(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onRestoreAutomaticControl(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onRunReadinessSelfTest(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onQueryHealthStatus(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onTerminateForUpgrade(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onStartFanCalibration(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onQueryFanCalibration(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* m_bus;
    HelperEventLoop& m_loop;
    std::shared_ptr<HelperXPCService> m_service;
    std::string m_procRoot;
    sd_bus_slot* m_objectSlot = nullptr;
    std::map<std::string, std::unique_ptr<Connection>> m_connections;
};

} // namespace tavrix
