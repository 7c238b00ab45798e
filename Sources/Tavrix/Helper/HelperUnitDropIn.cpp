#include "Tavrix/Helper/HelperUnitDropIn.h"

#include "SMCBridge/Driver/AppleSMCSysfsUserClient.h"
#include "Tavrix/Platform/SystemBus.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix {

namespace {

namespace fs = std::filesystem;

QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The folder for a message of one line: a control character or byte beyond
// ASCII as \xNN, a space as itself.
QString printable(std::string_view folder)
{
    QString text;
    for (const char c : folder) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

RegistrationError refused(const HwmonDeviceLocation& device, std::string_view why)
{
    return RegistrationError{QStringLiteral("The fan controller’s folder ") + printable(device.folder)
        + QStringLiteral(" cannot be opened to the helper: ") + fromStd(why) + u'.'};
}

// Letters, digits and the punctuation of kernel device names ("nct6775.656",
// "0000:00:18.3", "i2c-1", "1-0048"): nothing a unit file reads as a
// separator, quote, escape (\), specifier (%) or the end of a line.
bool isPlainPath(std::string_view path)
{
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == ':' || c == '@' || c == '+' || c == '-' || c == '/';
    });
}

bool hasOnlyNamedComponents(const fs::path& path)
{
    return std::all_of(path.begin(), path.end(),
        [](const fs::path& component) { return !component.empty() && component != "." && component != ".."; });
}

RegistrationError systemError(const QString& what, const QString& path, int error)
{
    return RegistrationError{what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))};
}

// The choice the helper's unit leaves to the machine: no TAVRIX_SMC, no socket.
SMCUserClientSettings unitSettings()
{
    const std::string root(SMCUserClientSettings::defaultSysfsRoot);
    const bool appleSMC = AppleSMCSysfsUserClient::deviceExists(root);
    const bool hwmon = !appleSMC && HwmonDevice::find(root, {}).has_value();
    return SMCUserClientSettings::fromEnvironmentValues(nullptr, nullptr, appleSMC, hwmon);
}

} // namespace

Result<std::optional<std::string>, RegistrationError> HelperUnitDropIn::grantFor(const SMCUserClientSettings& settings)
{
    if (settings.backend() != SMCUserClientSettings::Backend::hwmon)
        return std::optional<std::string>();
    const std::optional<HwmonDeviceLocation> device = HwmonDevice::find(settings.sysfsRoot(), settings.deviceName());
    if (!device)
        return std::optional<std::string>(); // the helper finds nothing to drive either
    return grantFor(settings.sysfsRoot(), *device);
}

Result<std::optional<std::string>, RegistrationError> HelperUnitDropIn::grantFor(
    std::string_view sysfsRoot, const HwmonDeviceLocation& device)
{
    // A class device lives in <parent>/hwmon/hwmonX: the folder above the
    // number is the device's own and stays when the module loads again.
    const fs::path folder(device.folder);
    if (device.parent.empty() || !folder.filename().string().starts_with("hwmon")
        || folder.parent_path() != fs::path(device.parent) / "hwmon")
        return refused(device, "it is not the hwmon folder of a device");
    const fs::path relative = folder.parent_path();
    if (!isPlainPath(relative.string()) || !hasOnlyNamedComponents(relative))
        return refused(device, "its path has characters a unit file cannot take as they are");
    if (*relative.begin() != "devices")
        return refused(device, "it is not under the devices folder");

    std::error_code error;
    const fs::path root = fs::canonical(fs::path(sysfsRoot), error);
    if (error)
        return refused(device, error.message());
    // Both the folder granted and the device's own inside it, with no link
    // on the way: what the unit names is what the helper writes.
    for (const fs::path& path : {root / relative, root / folder}) {
        const fs::path resolved = fs::canonical(path, error);
        if (error || resolved != path || !fs::is_directory(fs::symlink_status(path)))
            return refused(device, "it is not a folder of the machine’s own");
    }

    const std::string path = (fs::path(unitSysfsRoot) / relative).string();
    if (std::find(unitGrants.begin(), unitGrants.end(), path) != unitGrants.end())
        return std::optional<std::string>();
    return std::optional<std::string>(path);
}

QString HelperUnitDropIn::text(const std::string& folder)
{
    return QStringLiteral("# Written when the helper was enabled, removed when it is disabled: the\n"
                          "# hwmon folder of the fan controller the helper drives. The kernel numbers\n"
                          "# the hwmonX folder inside anew whenever the driver loads; this one stays.\n"
                          "# The helper writes only the fans' pwmN and pwmN_enable in it.\n"
                          "[Service]\n"
                          "ReadWritePaths=-")
        + fromStd(folder) + u'\n';
}

HelperUnitDropIn::HelperUnitDropIn(QString directory, SMCUserClientSettings settings)
    : m_directory(std::move(directory))
    , m_path(m_directory + u'/' + QLatin1String(fileName))
    , m_settings(std::move(settings))
{ }

std::optional<HelperUnitDropIn> HelperUnitDropIn::forUnit(const QString& unitName)
{
    const QString folder = u'/' + unitName + QStringLiteral(".d");
    if (systemBusAddress() == systemBusAddressFor(QString(), false))
        return HelperUnitDropIn(QLatin1String(systemConfigurationDirectory) + folder, unitSettings());
    const QByteArray directory = qgetenv(configurationDirectoryVariable);
    if (directory.isEmpty())
        return std::nullopt;
    return HelperUnitDropIn(QString::fromLocal8Bit(directory) + folder, SMCUserClientSettings::fromEnvironment());
}

Result<bool, RegistrationError> HelperUnitDropIn::install() const
{
    auto grant = grantFor(m_settings);
    if (!grant)
        return std::move(grant).error();
    if (!grant->has_value()) {
        if (auto removed = remove(); !removed)
            return removed.error();
        return false;
    }

    const QByteArray directory = QFile::encodeName(m_directory);
    if (::mkdir(directory.constData(), 0755) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("Could not create"), m_directory, errno);
    // Written beside its place and renamed over it: the service manager
    // reads the old drop-in or the new one, never half of one.
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray temporary = target + ".new";
    const QByteArray content = text(**grant).toUtf8();
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return systemError(QStringLiteral("Could not write"), QFile::decodeName(temporary), errno);
    bool written = ::fchmod(fd, 0644) == 0;
    for (qsizetype done = 0; written && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.constData());
        return systemError(QStringLiteral("Could not write"), m_path, error);
    }
    if (const int dir = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

Result<void, RegistrationError> HelperUnitDropIn::remove() const
{
    if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT)
        return systemError(QStringLiteral("Could not remove"), m_path, errno);
    // An administrator's own drop-ins keep the folder.
    ::rmdir(QFile::encodeName(m_directory).constData());
    return {};
}

} // namespace tavrix
