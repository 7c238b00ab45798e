/*
 * Starts the application under another user in a throwaway home folder and reads its output line
 * by line. The constructor prepares the folder, the stored settings and the environment, and
 * creates the process last, so an early failure leaves no process and the waiting methods then
 * return at once with nothing. The reading methods all consume the same stream: a line taken by
 * one is gone for the next, and only a short tail is kept for failure messages. Destruction ends
 * the process before its folder goes.
 */
#include "HeadlessApplication.h"

#include "SMCBridge/Policy/AutoSwitchConfig.h"
#include "SMCBridge/Policy/JSONCodingError.h"
#include "SMCBridge/Policy/ThermalPolicyJSON.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace tavrix::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t recentLines = 4; // a state is a few kilobytes

// Sanitizer settings pass through, so a leak or undefined behaviour in the
// application fails the test as it would anywhere else.
void passThrough(std::vector<std::string>& environment, const char* name)
{
    if (const char* value = std::getenv(name))
        environment.push_back(std::string(name) + "=" + value);
}

} // namespace

HeadlessApplication::HeadlessApplication(Options options)
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tavrix-app-XXXXXX";
    if (!mkdtemp(pattern))
        return;
    m_home = pattern;
    // mkdtemp makes the folder with mode 0700. The search bits let the other user reach the
    // settings below it, without being able to list it.
    fs::permissions(m_home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path settings = m_home / "config" / "tavrix";
    fs::create_directories(settings);
    const ThermalProfile preset = options.preset;
    const AutoSwitchConfig config(true, preset, preset, preset, false, {});
    const auto encoded = encodeJSON(config);
    if (!encoded)
        return;
    const auto text = serializeJSON(encoded.value());
    if (!text)
        return;
    // The stream is a temporary: it closes at the end of this statement, so the text is on file
    // before the ownership changes and prepareSettings sees it.
    std::ofstream(settings / "app.tavrix.autoSwitchConfig", std::ios::binary) << text.value();
    for (const fs::path& path : {m_home / "config", settings, settings / "app.tavrix.autoSwitchConfig"})
        if (::chown(path.c_str(), options.user, options.user) != 0)
            return;
    // Runs after the chown loop, so whatever it creates keeps the caller's ownership unless it
    // changes that itself.
    if (options.prepareSettings)
        options.prepareSettings(settings);

    TestProcess::Options process;
    // `env -i` drops the inherited environment, and env takes the first argument that is no
    // assignment as the command. All variables must therefore be added before the executable.
    process.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + m_home.string(),
        "XDG_CONFIG_HOME=" + (m_home / "config").string(), "XDG_STATE_HOME=" + (m_home / "state").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + options.busAddress, "TAVRIX_SMC_SOCKET=" + options.smcSocket};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        passThrough(process.arguments, name);
    if (!options.display.empty()) {
        const fs::path runtime = m_home / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (::chown(runtime.c_str(), options.user, options.user) != 0)
            return;
        // Taken by value because the elements of an initializer list are const and could not be
        // moved from.
        for (std::string variable : {"DISPLAY=" + options.display, "XDG_RUNTIME_DIR=" + runtime.string(),
                 std::string("QT_QPA_PLATFORM=xcb"), std::string("QT_QUICK_BACKEND=software")})
            process.arguments.push_back(std::move(variable));
    }
    for (const std::string& variable : options.sessionEnvironment)
        process.arguments.push_back(variable);
    process.arguments.push_back(options.executable);
    // The option is left out as soon as a display or a session is given, which starts the tray
    // application instead.
    if (options.display.empty() && options.sessionEnvironment.empty())
        process.arguments.push_back("--headless");
    process.user = options.user;
    process.group = options.user;
    process.captureStderr = true;
    m_process = std::make_unique<TestProcess>(process);
}

HeadlessApplication::~HeadlessApplication()
{
    // The process goes first, so that it cannot write into the folder while it is being removed.
    m_process.reset();
    if (!m_home.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }
}

std::optional<nlohmann::json> HeadlessApplication::waitForState(
    const std::function<bool(const nlohmann::json&)>& condition, std::chrono::milliseconds limit)
{
    if (!m_process)
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The limit covers the whole wait, not each line: with 60 s given and a line read after 10
        // s, the next read gets 50 s. Less than a millisecond left rounds down to 0 and ends the
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const std::optional<std::string> line = m_process->readLine(left);
        if (!line)
            return std::nullopt;
        m_recent.push_back(*line);
        if (m_recent.size() > recentLines)
            m_recent.pop_front();
        // With exceptions off, text that is not JSON parses to a discarded value, which is no
        // object, so stderr lines are passed over.
        nlohmann::json state = nlohmann::json::parse(*line, nullptr, false);
        if (state.is_object() && condition(state))
            return state;
    }
}

void HeadlessApplication::skipWrittenLines()
{
    if (!m_process)
        return;
    // Stops at the first millisecond without a line, or when the output has ended.
    while (const std::optional<std::string> line = m_process->readLine(std::chrono::milliseconds(1))) {
        m_recent.push_back(*line);
        if (m_recent.size() > recentLines)
            m_recent.pop_front();
    }
}

bool HeadlessApplication::waitForLine(const std::string& text, std::chrono::milliseconds limit)
{
    if (!m_process)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const std::optional<std::string> line = m_process->readLine(left);
        if (!line)
            return false;
        m_recent.push_back(*line);
        if (m_recent.size() > recentLines)
            m_recent.pop_front();
        if (line->find(text) != std::string::npos)
            return true;
    }
}

std::optional<nlohmann::json> HeadlessApplication::nextState(std::chrono::milliseconds limit)
{
    return waitForState([](const nlohmann::json&) { return true; }, limit);
}

std::string HeadlessApplication::recentOutput() const
{
    std::string text;
    for (const std::string& line : m_recent)
        text += line + "\n";
    return text;
}

} // namespace tavrix::testing
