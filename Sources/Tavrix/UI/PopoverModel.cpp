#include "Tavrix/UI/PopoverModel.h"

#include "Tavrix/Core/FanLabel.h"
#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Platform/QtText.h"
#include "Tavrix/UI/Theme.h"

namespace tavrix {

void FanColumnModel::setColumns(std::vector<FanColumn> columns)
{
    if (replaceRows(std::move(columns)))
        Q_EMIT countChanged();
}

QVariant FanColumnModel::data(const QModelIndex& index, int role) const
{
    const FanColumn* row = rowAt(index);
    if (!row)
        return {};
    const FanColumn& column = *row;
    switch (role) {
    case labelRole:
        return column.label;
    case speedRole:
        return column.speed;
    case alignmentRole:
        return static_cast<int>(column.alignment);
    default:
        return {};
    }
}

QHash<int, QByteArray> FanColumnModel::roleNames() const
{
    return {{labelRole, "fanLabel"}, {speedRole, "fanSpeed"}, {alignmentRole, "columnAlignment"}};
}

PopoverModel::PopoverModel(Theme* theme, QObject* parent)
    : QObject(parent)
    , m_theme(theme)
{
    if (m_theme)
        connect(m_theme, &Theme::changed, this, &PopoverModel::changed);
}

PopoverInputs PopoverModel::inputsFrom(const TavrixViewModel& viewModel)
{
    return {.isUsingMockDriver = viewModel.isUsingMockDriver(),
        .mockFaultPreset = viewModel.mockFaultPreset(),
        .capability = viewModel.capability(),
        .reading = viewModel.reading(),
        .fans = viewModel.fans(),
        .fanSpeedDisplayUnit = viewModel.fanSpeedDisplayUnit(),
        .selectedProfile = viewModel.selectedProfile(),
        .manualPin = viewModel.manualPin(),
        .isAutoSwitchEnabled = viewModel.autoSwitchConfig().isEnabled,
        .autoSwitchReason = QString::fromStdString(viewModel.autoSwitchDecision().reason),
        .isHandingOffControl = viewModel.isHandingOffControl(),
        .helperStatus = viewModel.helperStatus(),
        .statusMessage = viewModel.statusMessage(),
        .macHardware = HardwareWording::macHardware()};
}

void PopoverModel::observe(TavrixViewModel& viewModel)
{
    m_observed = &viewModel;
    // While the popover is hidden nothing binds to what it would show:
    // changes only mark it stale, and showing it reads the state once.
    auto refresh = [this, &viewModel] {
        if (m_isShown)
            setInputs(inputsFrom(viewModel));
        else
            m_isStale = true;
    };
    for (auto signal : {&TavrixViewModel::mockFaultPresetChanged, &TavrixViewModel::capabilityChanged,
             &TavrixViewModel::readingChanged, &TavrixViewModel::fansChanged,
             &TavrixViewModel::fanSpeedDisplayUnitChanged, &TavrixViewModel::selectedProfileChanged,
             &TavrixViewModel::manualPinChanged, &TavrixViewModel::autoSwitchConfigChanged,
             &TavrixViewModel::autoSwitchDecisionChanged, &TavrixViewModel::isHandingOffControlChanged,
             &TavrixViewModel::helperStatusChanged, &TavrixViewModel::statusMessageChanged})
        connect(&viewModel, signal, this, refresh);
    refresh();
}

void PopoverModel::setShown(bool shown)
{
    m_isShown = shown;
    if (shown && m_isStale && m_observed) {
        m_isStale = false;
        setInputs(inputsFrom(*m_observed));
    }
}

void PopoverModel::setInputs(PopoverInputs inputs)
{
    m_inputs = std::move(inputs);
    updateFanColumns();
    // The bubble belongs to the badge: with the badge gone it closes.
    if (m_showOverrideInfo && !showsOverrideBadge())
        setShowOverrideInfo(false);
    Q_EMIT changed();
}

void PopoverModel::updateFanColumns()
{
    std::vector<FanColumn> columns;
    const int count = static_cast<int>(m_inputs.fans.size());
    columns.reserve(m_inputs.fans.size());
    for (int position = 0; position < count; ++position) {
        Qt::Alignment alignment = Qt::AlignLeft;
        switch (PopoverPresenter::fanAlignment(position, count)) {
        case PopoverPresenter::Alignment::leading:
            alignment = Qt::AlignLeft;
            break;
        case PopoverPresenter::Alignment::center:
            alignment = Qt::AlignHCenter;
            break;
        case PopoverPresenter::Alignment::trailing:
            alignment = Qt::AlignRight;
            break;
        }
        columns.push_back({fanLabel(position, count),
            PopoverPresenter::formattedFanSpeed(
                m_inputs.fans[static_cast<std::size_t>(position)], m_inputs.fanSpeedDisplayUnit),
            alignment});
    }
    m_fanColumns.setColumns(std::move(columns));
}

QString PopoverModel::highlightedPreset() const
{
    return qText(rawValue(PopoverPresenter::highlightedPreset(m_inputs)));
}

QString PopoverModel::socAverageText() const
{
    return m_inputs.reading ? PopoverPresenter::celsiusWithoutDecimals(m_inputs.reading->socAverageCelsius) : QString();
}

QString PopoverModel::socMaxText() const
{
    return m_inputs.reading ? PopoverPresenter::celsiusWithoutDecimals(m_inputs.reading->socMaxCelsius) : QString();
}

QString PopoverModel::surfaceLabel() const
{
    return m_inputs.reading ? PopoverPresenter::surfaceLabel(m_inputs.reading->surfaceMetricKind) : QString();
}

QString PopoverModel::surfaceText() const
{
    return m_inputs.reading ? PopoverPresenter::celsiusWithOneDecimal(m_inputs.reading->surfaceCelsius) : QString();
}

QColor PopoverModel::surfaceColor() const
{
    if (!m_inputs.reading || !m_theme)
        return {};
    switch (PopoverPresenter::comfortColor(m_inputs.reading->comfortLevel)) {
    case PopoverPresenter::ComfortColor::green:
        return m_theme->green();
    case PopoverPresenter::ComfortColor::orange:
        return m_theme->orange();
    case PopoverPresenter::ComfortColor::red:
        return m_theme->red();
    }
    return {};
}

QString PopoverModel::overrideBadge() const
{
    const auto info = PopoverPresenter::overrideInfo(m_inputs);
    return info ? info->badge : QString();
}

QString PopoverModel::overrideTitle() const
{
    const auto info = PopoverPresenter::overrideInfo(m_inputs);
    return info ? info->title : QString();
}

QString PopoverModel::overrideExplanation() const
{
    const auto info = PopoverPresenter::overrideInfo(m_inputs);
    return info ? info->explanation : QString();
}

void PopoverModel::setShowOverrideInfo(bool shown)
{
    if (m_showOverrideInfo == shown)
        return;
    m_showOverrideInfo = shown;
    Q_EMIT showOverrideInfoChanged();
}

void PopoverModel::choosePreset(const QString& profile)
{
    if (const auto known = thermalProfileFromRawValue(profile.toStdString()))
        Q_EMIT presetChosen(*known);
}

void PopoverModel::pressHelperButton()
{
    if (PopoverPresenter::helperBannerOpensApproval(m_inputs))
        Q_EMIT approveHelperRequested();
    else
        Q_EMIT enableHelperRequested();
}

} // namespace tavrix
