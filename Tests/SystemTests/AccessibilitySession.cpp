#include "AccessibilitySession.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace tavrix::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* busLauncherService = "/usr/share/dbus-1/services/org.a11y.Bus.service";

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

} // namespace

bool AccessibleObject::has(const std::string& state) const
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool AccessibilitySession::isAvailable()
{
    return ::access(busLauncher, X_OK) == 0 && ::access(busLauncherService, R_OK) == 0
        && ::access("/usr/bin/dbus-daemon", X_OK) == 0;
}

AccessibilitySession::AccessibilitySession(uid_t user)
    : m_user(user)
{
    char pattern[] = "/tmp/tavrix-session-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    m_directory = pattern;
    if (::chown(m_directory.c_str(), user, user) != 0)
        return;

    TestProcess::Options bus;
    // The services it starts (the settings store the switch is kept in)
    // get its environment: a home of this user's.
    bus.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + m_directory, "/usr/bin/dbus-daemon",
        "--session", "--nofork", "--print-address=1", "--address=unix:path=" + m_directory + "/bus"};
    bus.user = user;
    bus.group = user;
    m_sessionBus = std::make_unique<TestProcess>(bus);
    const std::optional<std::string> address = m_sessionBus->readLine(30s);
    if (!address)
        return;
    m_sessionAddress = *address;

    // The first call to org.a11y.Bus starts at-spi2's bus launcher, as on a
    // desktop; it answers once its accessibility bus is up.
    std::optional<std::string> accessibility;
    if (!eventually([&] { return (accessibility = probe({"address"})).has_value(); }, 30s) || !probe({"enable"})) {
        m_sessionAddress.clear();
        return;
    }
    m_accessibilityAddress = accessibility->substr(0, accessibility->find('\n'));
}

AccessibilitySession::~AccessibilitySession()
{
    // What it started (the launcher, the accessibility bus and its
    // registry, the settings store) ends with it.
    if (m_sessionBus) {
        m_sessionBus->signal(SIGTERM);
        (void)m_sessionBus->wait(30s);
    }
    if (!m_directory.empty()) {
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }
}

std::optional<std::string> AccessibilitySession::probe(const std::vector<std::string>& arguments) const
{
    TestProcess::Options options;
    options.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + m_directory,
        "DBUS_SESSION_BUS_ADDRESS=" + m_sessionAddress, TAVRIX_ACCESSIBILITY_PROBE};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.user = m_user;
    options.group = m_user;
    TestProcess process(options);
    // Standard output alone: the lines it prints are the answer.
    std::string output = process.readAll(60s);
    const std::optional<int> status = process.wait(30s);
    m_lastOutput = output;
    if (status != 0)
        return std::nullopt;
    return output;
}

std::optional<std::vector<AccessibleObject>> AccessibilitySession::tree(const std::string& application) const
{
    const std::optional<std::string> output = probe({"tree", application});
    if (!output)
        return std::nullopt;
    std::vector<AccessibleObject> objects;
    std::string window;
    for (const std::string& line : split(*output, '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 5)
            continue;
        AccessibleObject object;
        object.depth = std::stoi(fields[0]);
        object.role = fields[1];
        object.name = fields[2];
        object.description = fields[3];
        object.states = split(fields[4], ',');
        if (fields.size() > 5)
            object.actions = split(fields[5], ',');
        if (object.depth == 0)
            window = object.name;
        object.window = window;
        objects.push_back(std::move(object));
    }
    return objects;
}

bool AccessibilitySession::act(const std::string& application, const std::string& window, const std::string& role,
    const std::string& name, const std::string& action) const
{
    return probe({"act", application, window, role, name, action}).has_value();
}

} // namespace tavrix::testing
