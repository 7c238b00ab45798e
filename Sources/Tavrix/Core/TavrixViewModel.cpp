#include "Tavrix/Core/TavrixViewModel.h"

#include "Tavrix/Platform/QtText.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace tavrix {

bool TavrixViewModel::argumentsRequestMockDriver(const QStringList& arguments)
{
    return arguments.contains(QLatin1String(mockDriverSwitch));
}

TavrixViewModel::TavrixViewModel(SettingsStorage storage, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_storage(std::move(storage))
{
    // Loaded values are not stored back.
    m_settings.autoSwitchConfig = m_storage.loadAutoSwitchConfig();
    m_settings.curveProfiles = m_storage.loadCurveProfiles();
    m_fanSpeedDisplayUnit = m_storage.loadFanSpeedDisplayUnit();
    m_appRules.setRules(m_settings.autoSwitchConfig.appRules);

    m_loop = std::make_unique<ControlLoop>(m_settings, std::move(dependencies));
    connect(m_loop.get(), &ControlLoop::stateChanged, this, &TavrixViewModel::loopStateChanged);
    connect(m_loop.get(), &ControlLoop::pollApplied, this, &TavrixViewModel::pollApplied);
    connect(m_loop.get(), &ControlLoop::fanStalled, this, &TavrixViewModel::fanStalled);
    connect(m_loop.get(), &ControlLoop::fanStalled, this, [this] { m_isStallPending = true; });
    connect(m_loop.get(), &ControlLoop::pollApplied, this, [this] {
        m_history.record(loopState(), BootClock::now(), std::chrono::system_clock::now(), m_isStallPending);
        m_isStallPending = false;
    });
    m_loop->start();
}

TavrixViewModel::~TavrixViewModel() = default;

void TavrixViewModel::loopStateChanged(ControlLoop::Field field)
{
    using Field = ControlLoop::Field;
    switch (field) {
    case Field::selectedProfile:
        Q_EMIT selectedProfileChanged();
        Q_EMIT activeCurveProfileChanged();
        return;
    case Field::capability:
        Q_EMIT capabilityChanged();
        return;
    case Field::reading:
        Q_EMIT readingChanged();
        return;
    case Field::fans:
        m_fans.setFans(fans());
        Q_EMIT fansChanged();
        return;
    case Field::contextSnapshot:
        Q_EMIT contextSnapshotChanged();
        return;
    case Field::autoSwitchDecision:
        Q_EMIT autoSwitchDecisionChanged();
        return;
    case Field::readiness:
        Q_EMIT readinessChanged();
        return;
    case Field::helperStatus:
        Q_EMIT helperStatusChanged();
        return;
    case Field::statusMessage:
        Q_EMIT statusMessageChanged();
        return;
    case Field::isHandingOffControl:
        Q_EMIT isHandingOffControlChanged();
        return;
    }
}

// MARK: - Settings

void TavrixViewModel::setSelectedSettingsTab(SettingsTab tab)
{
    (void)assignIfChanged(m_selectedSettingsTab, tab, [this] { Q_EMIT selectedSettingsTabChanged(); });
}

void TavrixViewModel::setFanSpeedDisplayUnit(FanSpeedDisplayUnit unit)
{
    const bool changed = assignIfChanged(m_fanSpeedDisplayUnit, unit, [] {});
    persistFanSpeedDisplayUnit();
    if (changed)
        Q_EMIT fanSpeedDisplayUnitChanged();
}

void TavrixViewModel::setAutoSwitchConfig(AutoSwitchConfig config)
{
    const bool changed = assignIfChanged(m_settings.autoSwitchConfig, std::move(config), [] {});
    persistAutoSwitchConfig();
    if (changed) {
        m_appRules.setRules(m_settings.autoSwitchConfig.appRules);
        Q_EMIT autoSwitchConfigChanged();
    }
}

void TavrixViewModel::setCurveProfiles(FanCurveTable table)
{
    const bool changed = assignIfChanged(m_settings.curveProfiles, std::move(table), [] {});
    persistCurveProfiles();
    if (changed) {
        Q_EMIT curveProfilesChanged();
        Q_EMIT activeCurveProfileChanged();
    }
}

void TavrixViewModel::setCurveProfile(ThermalProfile profile, FanCurveProfile curve)
{
    FanCurveTable table = m_settings.curveProfiles;
    table.insert_or_assign(profile, std::move(curve));
    setCurveProfiles(std::move(table));
}

void TavrixViewModel::addAppRule(
    const QString& displayName, const QString& bundleIdentifier, ThermalProfile targetProfile, bool background)
{
    const QString name = displayName.trimmed();
    const QString identifier = bundleIdentifier.trimmed();
    if (name.isEmpty() || identifier.isEmpty())
        return;
    AutoSwitchConfig config = m_settings.autoSwitchConfig;
    config.appRules.emplace_back(
        UUID::random(), identifier.toStdString(), name.toStdString(), targetProfile, true, background);
    setAutoSwitchConfig(std::move(config));
}

void TavrixViewModel::removeAppRule(const UUID& id)
{
    AutoSwitchConfig config = m_settings.autoSwitchConfig;
    std::erase_if(config.appRules, [&](const AppRule& rule) { return rule.id() == id; });
    setAutoSwitchConfig(std::move(config));
}

template <typename Edit>
void TavrixViewModel::editAppRule(const UUID& id, Edit edit)
{
    AutoSwitchConfig config = m_settings.autoSwitchConfig;
    bool found = false;
    for (AppRule& rule : config.appRules) {
        if (rule.id() == id) {
            edit(rule);
            found = true;
        }
    }
    if (found)
        setAutoSwitchConfig(std::move(config));
}

void TavrixViewModel::setAppRuleEnabled(const UUID& id, bool enabled)
{
    editAppRule(id, [enabled](AppRule& rule) { rule.isEnabled = enabled; });
}

void TavrixViewModel::setAppRuleTargetProfile(const UUID& id, ThermalProfile profile)
{
    editAppRule(id, [profile](AppRule& rule) { rule.targetProfile = profile; });
}

bool TavrixViewModel::setAppRuleEnabled(const QString& id, bool enabled)
{
    const auto known = UUID::fromString(id.toStdString());
    if (known)
        setAppRuleEnabled(*known, enabled);
    return known.has_value();
}

bool TavrixViewModel::setAppRuleTargetProfile(const QString& id, const QString& profile)
{
    const auto known = UUID::fromString(id.toStdString());
    const auto preset = thermalProfileFromRawValue(profile.toStdString());
    if (known && preset)
        setAppRuleTargetProfile(*known, *preset);
    return known && preset;
}

bool TavrixViewModel::selectProfileManually(const QString& profile)
{
    const auto known = thermalProfileFromRawValue(profile.toStdString());
    if (known)
        selectProfileManually(*known);
    return known.has_value();
}

bool TavrixViewModel::addAppRule(
    const QString& displayName, const QString& bundleIdentifier, const QString& targetProfile, bool background)
{
    const auto known = thermalProfileFromRawValue(targetProfile.toStdString());
    if (known)
        addAppRule(displayName, bundleIdentifier, *known, background);
    return known.has_value();
}

bool TavrixViewModel::removeAppRule(const QString& id)
{
    const auto known = UUID::fromString(id.toStdString());
    if (known)
        removeAppRule(*known);
    return known.has_value();
}

// A failed write keeps the value in force for this run; the warning says
// why it will not come back at the next launch.
void TavrixViewModel::persistCurveProfiles() const
{
    if (auto stored = m_storage.persistCurveProfiles(m_settings.curveProfiles); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

void TavrixViewModel::persistAutoSwitchConfig() const
{
    if (auto stored = m_storage.persistAutoSwitchConfig(m_settings.autoSwitchConfig); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

void TavrixViewModel::persistFanSpeedDisplayUnit() const
{
    if (auto stored = m_storage.persistFanSpeedDisplayUnit(m_fanSpeedDisplayUnit); !stored)
        qWarning("Tavrix: %s", stored.error().description().c_str());
}

void TavrixViewModel::setMockFaultPreset(MockFaultPreset preset)
{
    (void)assignIfChanged(m_mockFaultPreset, preset, [this] { Q_EMIT mockFaultPresetChanged(); });
    m_loop->reconfigureMockDriver(faultConfiguration(preset));
}

void TavrixViewModel::selectProfileManually(ThermalProfile profile)
{
    std::optional<ThermalProfile> pin;
    if (profile != ThermalProfile::auto_)
        pin = profile;
    (void)assignIfChanged(m_settings.manualPin, pin, [this] { Q_EMIT manualPinChanged(); });
    m_loop->applyManualPin();
}

void TavrixViewModel::rebindMockDriver()
{
    if (!isUsingMockDriver())
        return;
    (void)mockDriver()->rebindConnection(); // a failed rebind shows in the tick's poll
    tick();
}

// MARK: - Q_PROPERTY forms

QString TavrixViewModel::selectedProfileText() const { return qText(rawValue(selectedProfile())); }

QString TavrixViewModel::manualPinText() const
{
    return m_settings.manualPin ? qText(rawValue(*m_settings.manualPin)) : QString();
}

QString TavrixViewModel::selectedSettingsTabText() const { return qText(name(m_selectedSettingsTab)); }

void TavrixViewModel::setSelectedSettingsTabText(const QString& text)
{
    if (auto tab = settingsTabFromName(text.toStdString()))
        setSelectedSettingsTab(*tab);
}

void TavrixViewModel::setSelectedSettingsTabIndex(int index)
{
    for (SettingsTab tab : {SettingsTab::rules, SettingsTab::curves, SettingsTab::system}) {
        if (static_cast<int>(tab) == index)
            setSelectedSettingsTab(tab);
    }
}

QString TavrixViewModel::fanSpeedDisplayUnitText() const { return qText(rawValue(m_fanSpeedDisplayUnit)); }

void TavrixViewModel::setFanSpeedDisplayUnitText(const QString& text)
{
    if (auto unit = fanSpeedDisplayUnitFromRawValue(text.toStdString()))
        setFanSpeedDisplayUnit(*unit);
}

QString TavrixViewModel::mockFaultPresetText() const { return qText(rawValue(m_mockFaultPreset)); }

void TavrixViewModel::setMockFaultPresetText(const QString& text)
{
    if (auto preset = mockFaultPresetFromRawValue(text.toStdString()))
        setMockFaultPreset(*preset);
}

QString TavrixViewModel::helperStatusText() const { return qText(rawValue(helperStatus())); }

} // namespace tavrix
