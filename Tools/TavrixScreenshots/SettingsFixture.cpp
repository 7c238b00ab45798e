#include "SettingsFixture.h"

#include "SMCBridge/Policy/ThermalPolicyJSON.h"
#include "Tavrix/Context/SystemContextMonitor.h"
#include "Tavrix/Core/SettingsStorage.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Helper/HelperCommandClient.h"
#include "Tavrix/UI/RulesTabModel.h"
#include "Tavrix/UI/SystemTabModel.h"
#include "Tavrix/Updates/UpdateChecker.h"

#include "LocalHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace tavrix {

/// A helper that takes every fan target at once and records what the tab asks of it.
class SettingsFixture::Helper final : public HelperCommandClient {
public:
    HelperRegistrationState state = HelperRegistrationState::enabled;
    std::function<void(const QString&)> onAction;

    HelperRegistrationState registrationState() const override { return state; }
    Result<void, RegistrationError> registerHelper() override
    {
        if (onAction)
            onAction(QStringLiteral("installHelper"));
        return {};
    }
    void startHeartbeat() override { }
    void stopHeartbeat() override { }
    void ensureHelperMatchesAppVersion(std::function<void(HelperRegistrationState)> completion) override
    {
        completion(state);
    }
    void applyFanTarget(std::int64_t, double, std::optional<double>, std::function<void()> onSuccess,
        std::function<void(const QString&)>) override
    {
        if (onSuccess)
            onSuccess();
    }
    void restoreAutomaticControl() override { }
    void restoreAutomaticControlSynchronously() override { }
    void runReadinessSelfTest(std::function<void(ReadinessCheckResult)> completion) override
    {
        if (onAction)
            onAction(QStringLiteral("runReadinessCheck"));
        completion(ReadinessCheckResult{});
    }
    void startFanCalibration(std::function<void(std::optional<QString>)> completion) override
    {
        if (onAction)
            onAction(QStringLiteral("calibrate"));
        completion(std::nullopt);
    }
    void queryFanCalibration(std::function<void(Result<FanCalibrationStatus, QString>)> completion) override
    {
        completion(calibration);
    }

    FanCalibrationStatus calibration;
};

SettingsFixture::SettingsFixture(QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<testing::LocalHttpServer>())
{
    const std::filesystem::path root = m_folder.path().toStdString();
    m_settingsFolder = root / "settings";
    std::filesystem::create_directories(root / "sys");
    std::filesystem::create_directories(root / "proc");

    TavrixViewModel::Dependencies dependencies;
    dependencies.isUsingMockDriver = true;
    auto helper = std::make_unique<Helper>();
    m_helper = helper.get();
    m_helper->onAction = [this](const QString& action) { record(action); };
    dependencies.helperClient = std::move(helper);
    SystemContextMonitor::Sources sources;
    sources.sysRoot = root / "sys";
    sources.procRoot = root / "proc";
    dependencies.contextMonitor = std::make_unique<SystemContextMonitor>(std::move(sources));
    dependencies.openHelperSettings = [] { return false; };
    m_viewModel =
        std::make_unique<TavrixViewModel>(SettingsStorage(PreferencesStore(m_settingsFolder)), std::move(dependencies));

    UpdateChecker::Endpoint endpoint;
    endpoint.serviceHost = QStringLiteral("tavrix.app");
    endpoint.baseAddress = m_server->baseAddress();
    endpoint.timeout = std::chrono::milliseconds(5000);
    m_updateChecker = std::make_unique<UpdateChecker>(endpoint, QStringLiteral("1.4.2"));
    setPublishedVersion(QStringLiteral("1.4.2"));

    m_rulesModel = new RulesTabModel(*m_viewModel, this);
    connect(m_rulesModel, &RulesTabModel::addAppRequested, this, [this] { record(QStringLiteral("addApp")); });
    m_systemModel = new SystemTabModel(*m_viewModel, *m_updateChecker, QStringLiteral("tavrix.app"), this);
    connect(m_systemModel, &SystemTabModel::approveHelperRequested, this,
        [this] { record(QStringLiteral("approveHelper")); });
    connect(m_systemModel, &SystemTabModel::openURLRequested, this,
        [this](const QUrl& address) { record(QStringLiteral("open:") + address.toString()); });
    connect(m_updateChecker.get(), &UpdateChecker::statusChanged, this, [this] {
        if (m_updateChecker->status().kind() == UpdateCheckStatus::Kind::checking)
            record(QStringLiteral("checkForUpdates"));
    });
}

SettingsFixture::~SettingsFixture()
{
    // The tabs' models go before what they observe.
    delete m_rulesModel;
    delete m_systemModel;
}

QObject* SettingsFixture::viewModelObject() const { return m_viewModel.get(); }

void SettingsFixture::setHelperState(const QString& state)
{
    if (const auto known = helperRegistrationStateFromRawValue(state.toStdString())) {
        m_helper->state = *known;
        // A tick while a poll runs changes nothing: let the poll finish
        // first, so that this tick reads the new state.
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (m_viewModel->isRefreshing() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_viewModel->tick();
    }
}

void SettingsFixture::setCalibration(
    const QString& state, double fraction, const QString& line, const QString& message, bool ask)
{
    if (const auto known = FanCalibrationStatus::stateNamed(state.toStdString())) {
        m_helper->calibration = {*known, fraction, line, message};
        if (ask)
            m_viewModel->controlLoop().fanCalibration().refresh();
    }
}

void SettingsFixture::setPublishedVersion(const QString& version)
{
    if (version.isEmpty()) {
        m_server->respond(500, QByteArray("{}"));
        return;
    }
    m_server->respond(200,
        QStringLiteral(R"({"ok":true,"version":"%1","downloadUrl":"https://tavrix.app/download"})")
            .arg(version)
            .toUtf8());
}

void SettingsFixture::finishUpdateCheck()
{
    QEventLoop loop;
    connect(m_updateChecker.get(), &UpdateChecker::checkFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (m_updateChecker->status().kind() != UpdateCheckStatus::Kind::checking)
        m_updateChecker->checkForUpdates(false);
    loop.exec();
}

namespace {

std::optional<FanCurveProfile> storedCurve(const std::filesystem::path& folder, const QString& profile)
{
    const auto known = thermalProfileFromRawValue(profile.toStdString());
    if (!known)
        return std::nullopt;
    const FanCurveTable table = SettingsStorage(PreferencesStore(folder)).loadCurveProfiles();
    const auto found = table.find(*known);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

} // namespace

QVariantList SettingsFixture::storedCurvePoints(const QString& profile) const
{
    QVariantList points;
    if (const auto curve = storedCurve(m_settingsFolder, profile)) {
        for (const CurvePoint& point : curve->points)
            points.append(QVariant::fromValue(QPointF(point.temperatureCelsius, point.fanSpeedPercent)));
    }
    return points;
}

double SettingsFixture::storedCeiling(const QString& profile) const
{
    const auto curve = storedCurve(m_settingsFolder, profile);
    return curve ? curve->softAcousticCeilingPercent : -1;
}

QString SettingsFixture::storedSensorSource(const QString& profile) const
{
    const auto curve = storedCurve(m_settingsFolder, profile);
    return curve ? QString::fromUtf8(rawValue(curve->sensorSource).data()) : QString();
}

QStringList SettingsFixture::storedRuleNames() const
{
    QStringList names;
    for (const AppRule& rule : SettingsStorage(PreferencesStore(m_settingsFolder)).loadAutoSwitchConfig().appRules)
        names.append(QString::fromStdString(rule.displayName));
    return names;
}

QStringList SettingsFixture::storedRuleIdentifiers() const
{
    QStringList identifiers;
    for (const AppRule& rule : SettingsStorage(PreferencesStore(m_settingsFolder)).loadAutoSwitchConfig().appRules)
        identifiers.append(QString::fromStdString(rule.bundleIdentifier));
    return identifiers;
}

QString SettingsFixture::writeDesktopEntry(const QString& fileName, const QString& contents) const
{
    const QString path = m_folder.path() + u'/' + fileName;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(contents.toUtf8());
    return path;
}

void SettingsFixture::addBackgroundRule(const QString& name, const QString& identifier)
{
    m_viewModel->addAppRule(name, identifier, ThermalProfile::dockedQuiet, true);
}

void SettingsFixture::clearActions()
{
    m_actions.clear();
    Q_EMIT actionsChanged();
}

void SettingsFixture::record(const QString& action)
{
    m_actions.append(action);
    Q_EMIT actionsChanged();
}

} // namespace tavrix
