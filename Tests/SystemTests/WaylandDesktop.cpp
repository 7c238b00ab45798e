/*
 * Starts a private session bus and a headless sway with waybar in a temporary folder, and lets a
 * test query and drive them. The constructor writes the configuration, hands the folder to the
 * desktop's user, then starts the bus, sway and, through sway's own configuration, waybar. Each
 * stage waits for the one before, and `m_running` turns true only once the tray answers on the
 * bus. Afterwards the queries go through `run`, which enters the session as that user and returns
 * what the command printed.
 */
#include "WaylandDesktop.h"
#include "InstalledProgram.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace tavrix::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Qt loads this plugin by itself when an application starts, so no program check would find it
// missing.
constexpr const char* qtWaylandPlugin = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so";

// Makes one shell word of any text. A quote inside closes the string, adds an escaped quote and
// opens it again: `it's` becomes `'it'\''s'`. Needed wherever text passes through a shell, twice
// over for the command in `run`.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that cannot be opened reads as empty text, so `log` also works after a start that failed
// early.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool WaylandDesktop::isAvailable()
{
    for (const char* program : {"sway", "swaymsg", "waybar", "grim", "busctl", "dbus-daemon", "setpriv"}) {
        if (!isProgramInstalled(program))
            return false;
    }
    return ::access(qtWaylandPlugin, R_OK) == 0;
}

// Each early return leaves `m_running` false; what was started or created by then stays in the
// members for the destructor.
WaylandDesktop::WaylandDesktop(std::optional<fs::path> statusIcons, uid_t user)
    : m_user(user)
{
    char folder[] = "/tmp/tavrix-wayland-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    m_runtime = folder;
    const std::string runtime = m_runtime.string();
    std::error_code ignored;
    if (statusIcons) {
        // An icon theme is recognised by its `index.theme`, so the system's is copied beside the
        // icons. Copy errors are ignored here and would show later as a missing icon.
        const fs::path theme = m_runtime / "share/icons/hicolor";
        fs::create_directories(theme / "scalable/status");
        fs::copy_file("/usr/share/icons/hicolor/index.theme", theme / "index.theme", ignored);
        for (const auto& icon : fs::directory_iterator(*statusIcons, ignored))
            fs::copy_file(icon.path(), theme / "scalable/status" / icon.path().filename(), ignored);
        fs::permissions(m_runtime / "share", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // From here on `dataFolders` puts this folder first, for sway, waybar and the application
        // alike.
        m_hasIconTheme = true;
    }
    // The output sits at 0,0 with 1280x800 pixels, the coordinates `screenshot` uses. waybar is
    // started by sway and inherits its environment and its output, so it needs no process member
    // and writes to sway.log.
    std::ofstream(m_runtime / "sway.conf")
        << "output HEADLESS-1 resolution 1280x800 position 0 0\n"
        << "xwayland disable\n"
        << "exec waybar -c " << runtime << "/waybar.json -s " << runtime << "/waybar.css\n";
    std::ofstream(m_runtime / "waybar.json")
        << R"({"layer": "top", "position": "top", "height": )" << panelHeight
        << R"(, "modules-left": ["sway/workspaces"], "modules-right": ["tray"], "tray": {"icon-size": 20, "spacing": 6}})";
    // Seven characters, here "#1e1e2e", and the closing zero fill the 8 bytes exactly. A colour
    // part above 0xff would need a third digit and be cut off.
    char background[8];
    std::snprintf(background, sizeof background, "#%02x%02x%02x", panelRed, panelGreen, panelBlue);
    std::ofstream(m_runtime / "waybar.css") << "* { font-family: sans-serif; font-size: 13px; }\n"
                                            << "window#waybar { background: " << background << "; color: #f0f0f0; }\n";
    // Done once the files are written; the iterator leaves out the folder itself, which is handed
    // over separately below.
    for (const auto& entry : fs::recursive_directory_iterator(m_runtime, ignored))
        (void)::chown(entry.path().c_str(), m_user, m_user);
    if (::chown(folder, m_user, m_user) != 0)
        return;
    fs::permissions(m_runtime, fs::perms::owner_all, ignored);

    TestProcess::Options bus;
    bus.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + runtime, "/bin/sh", "-c",
        "exec dbus-daemon --session --nofork --nopidfile --address=" + quoted(sessionBusAddress()) + " >" + runtime
            + "/bus.log 2>&1"};
    bus.user = m_user;
    bus.group = m_user;
    m_bus = std::make_unique<TestProcess>(bus);
    // waybar needs the bus for its tray, so sway is not started before the socket exists.
    if (!eventually([&] { return fs::exists(m_runtime / "bus"); }, 30s))
        return;

    TestProcess::Options sway;
    // The WLR variables let sway run without a screen, a GPU or input devices: an output in
    // memory, drawing on the CPU, and no failure when no device is found.
    sway.arguments = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime,
        "DBUS_SESSION_BUS_ADDRESS=" + sessionBusAddress(), "XDG_DATA_DIRS=" + dataFolders(), "WLR_BACKENDS=headless",
        "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "/bin/sh", "-c",
        "exec sway -c " + runtime + "/sway.conf >" + runtime + "/sway.log 2>&1"};
    sway.user = m_user;
    sway.group = m_user;
    m_sway = std::make_unique<TestProcess>(sway);
    const bool up = eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(m_runtime, ignored)) {
                const std::string name = entry.path().filename().string();
                // sway picks the socket's name itself, for example "wayland-1" with
                // "wayland-1.lock" beside it, so the folder is searched and the lock file passed
                // over. The bare name is enough for WAYLAND_DISPLAY, which is resolved against
                // XDG_RUNTIME_DIR.
                if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
                    m_waylandDisplay = name;
                    return true;
                }
            }
            return false;
        },
        30s);
    if (!up)
        return;
    // waybar's tray is the watcher (and the host).
    m_running = eventually(
        [&] {
            // The output stays empty until waybar owns the watcher's name, then reads "b false" or
            // "b true".
            return run("busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                       "org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null")
                == "b true\n";
        },
        30s);
}

WaylandDesktop::~WaylandDesktop()
{
    // Clients before the bus, and the folder last, since it holds their sockets and logs.
    m_sway.reset();
    m_bus.reset();
    if (!m_runtime.empty()) {
        std::error_code ignored;
        fs::remove_all(m_runtime, ignored);
    }
}

std::string WaylandDesktop::log() const
{
    return "--- sway and waybar\n" + slurp(m_runtime / "sway.log") + "--- session bus\n" + slurp(m_runtime / "bus.log");
}

std::string WaylandDesktop::dataFolders() const
{
    // The folders are searched in order, so the session's icons come before the system's:
    // "/tmp/…/share:/usr/local/share:/usr/share".
    return (m_hasIconTheme ? (m_runtime / "share").string() + ":" : std::string()) + "/usr/local/share:/usr/share";
}

std::vector<std::string> WaylandDesktop::environment() const
{
    // WAYLAND_DISPLAY is empty until the constructor has found sway's socket, so take these
    // variables once `isRunning` is true.
    return {"XDG_RUNTIME_DIR=" + m_runtime.string(), "WAYLAND_DISPLAY=" + m_waylandDisplay,
        "DBUS_SESSION_BUS_ADDRESS=" + sessionBusAddress(), "XDG_DATA_DIRS=" + dataFolders(), "QT_QPA_PLATFORM=wayland",
        "XDG_CURRENT_DESKTOP=sway"};
}

std::string WaylandDesktop::run(const std::string& command) const
{
    // Switching user needs root, and `env -i` keeps the test's own variables out of the session.
    std::string line = "setpriv --reuid=" + std::to_string(m_user) + " --regid=" + std::to_string(m_user)
        + " --clear-groups env -i PATH=/usr/bin:/bin";
    for (const std::string& variable : environment())
        line += " " + quoted(variable);
    // swaymsg finds sway through SWAYSOCK. The socket's name is chosen by sway, so it is looked up
    // on each call. The iterator throws when the runtime folder does not exist.
    for (const auto& entry : fs::directory_iterator(m_runtime)) {
        if (entry.path().filename().string().starts_with("sway-ipc."))
            line += " SWAYSOCK=" + quoted(entry.path().string());
    }
    // The command is quoted whole for an inner shell, so its pipes, redirections and `&&` run as
    // the desktop's user too.
    line += " sh -c " + quoted(command);
    std::string output;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    // Appending by count keeps zero bytes, which `screenshot` relies on for its pixels.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), got);
    (void)::pclose(pipe);
    return output;
}

std::vector<std::string> WaylandDesktop::registeredItems() const
{
    // as N "service/path" …
    const std::string answer = run("busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                                   "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null");
    std::vector<std::string> items;
    // `as 1 ":1.42/StatusNotifierItem"` yields the text between the quotes. `itemProperty` and
    // `activate` take such an entry as it is.
    static const std::regex quotedItem("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), quotedItem); it != std::sregex_iterator(); ++it)
        items.push_back((*it)[1]);
    return items;
}

std::string WaylandDesktop::itemProperty(const std::string& item, const std::string& property) const
{
    // A bus name cannot contain a slash, so the first one starts the object path:
    // ":1.42/StatusNotifierItem" splits into ":1.42" and "/StatusNotifierItem".
    const std::size_t slash = item.find('/');
    if (slash == std::string::npos)
        return {};
    return run("busctl --user get-property " + quoted(item.substr(0, slash)) + " " + quoted(item.substr(slash))
        + " org.kde.StatusNotifierItem " + quoted(property) + " 2>/dev/null");
}

bool WaylandDesktop::activate(const std::string& item, int x, int y) const
{
    const std::size_t slash = item.find('/');
    if (slash == std::string::npos)
        return false;
    // `run` does not return an exit status, so `&& echo answered` turns busctl's success into
    // text. Its own output is discarded to leave that word alone.
    return run("busctl --user call " + quoted(item.substr(0, slash)) + " " + quoted(item.substr(slash))
               + " org.kde.StatusNotifierItem Activate ii " + std::to_string(x) + " " + std::to_string(y)
               + " >/dev/null 2>&1 && echo answered")
        == "answered\n";
}

nlohmann::json WaylandDesktop::tree() const
{
    // With exceptions off, text that is not JSON gives a discarded value. That is no object, so
    // `window` finds nothing in it.
    return nlohmann::json::parse(run("swaymsg -t get_tree"), nullptr, false);
}

std::optional<nlohmann::json> WaylandDesktop::window(const std::string& appID) const
{
    std::optional<nlohmann::json> found;
    // A lambda cannot name itself, so it receives itself as `self`. The walk goes depth first, and
    // once `found` is set the remaining calls return at once.
    const auto visit = [&](const auto& self, const nlohmann::json& node) -> void {
        if (!node.is_object() || found)
            return;
        // Containers without an application have no `app_id` or a null one. The string check comes
        // first because `[]` on a constant object requires the key to exist.
        if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == appID) {
            found = node;
            return;
        }
        // sway lists floating windows apart from tiled ones, so both lists are walked.
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children))
                for (const nlohmann::json& child : node[children])
                    self(self, child);
        }
    };
    visit(visit, tree());
    return found;
}

std::vector<unsigned char> WaylandDesktop::screenshot(int x, int y, int width, int height) const
{
    // A binary PPM: "P6\n<width> <height>\n255\n" then the pixels.
    const std::string image = run("grim -t ppm -g "
        + quoted(
            std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height))
        + " -");
    std::istringstream in(image);
    std::string magic;
    int shotWidth = 0, shotHeight = 0, maximum = 0;
    in >> magic >> shotWidth >> shotHeight >> maximum;
    // Exactly one whitespace byte ends the header. Skipping more could swallow pixels whose value
    // happens to be a blank or a newline.
    in.get();
    const auto size = static_cast<std::size_t>(shotWidth) * static_cast<std::size_t>(shotHeight) * 3;
    // Also catches empty output from a failed grim, before the position is used. For 120x34 the
    // header takes 14 bytes and the pixels 120 * 34 * 3 = 12240.
    if (magic != "P6" || maximum != 255 || shotWidth != width || shotHeight != height)
        return {};
    const auto offset = static_cast<std::size_t>(in.tellg());
    // A picture cut short is refused, as the copy below would run past its end.
    if (image.size() < offset + size)
        return {};
    return std::vector<unsigned char>(image.begin() + static_cast<std::ptrdiff_t>(offset),
        image.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// grim runs as the desktop's user and writes into that user's own folder; this process then copies
// the picture to `path`, where that user may have no access. A failed copy is ignored.
void WaylandDesktop::savePicture(const fs::path& path) const
{
    (void)run("grim - > " + quoted((m_runtime / "picture.png").string()));
    std::error_code ignored;
    fs::copy_file(m_runtime / "picture.png", path, fs::copy_options::overwrite_existing, ignored);
}

} // namespace tavrix::testing
