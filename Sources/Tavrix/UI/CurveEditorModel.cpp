#include "Tavrix/UI/CurveEditorModel.h"

#include "Tavrix/Core/TavrixViewModel.h"
#include "Tavrix/Platform/QtText.h"

#include <algorithm>

namespace tavrix {

CurveEditorModel::CurveEditorModel(QObject* parent)
    : QObject(parent)
{ }

void CurveEditorModel::setViewModel(TavrixViewModel* viewModel)
{
    if (m_viewModel == viewModel)
        return;
    disconnect(m_curveSubscription);
    disconnect(m_readingSubscription);
    m_viewModel = viewModel;
    if (viewModel) {
        m_curveSubscription =
            connect(viewModel, &TavrixViewModel::curveProfilesChanged, this, &CurveEditorModel::curveChanged);
        m_readingSubscription =
            connect(viewModel, &TavrixViewModel::readingChanged, this, &CurveEditorModel::curveChanged);
    }
    Q_EMIT viewModelChanged();
    Q_EMIT curveChanged();
}

QObject* CurveEditorModel::viewModelObject() const { return m_viewModel.data(); }

void CurveEditorModel::setViewModelObject(QObject* object) { setViewModel(qobject_cast<TavrixViewModel*>(object)); }

void CurveEditorModel::setEditingProfile(ThermalProfile profile)
{
    if (profile == m_editingProfile)
        return;
    m_editingProfile = profile;
    Q_EMIT editingChanged();
    Q_EMIT curveChanged();
}

FanCurveProfile CurveEditorModel::currentCurve() const
{
    static const FanCurveTable empty;
    return CurveEditorPresenter::currentCurve(m_viewModel ? m_viewModel->curveProfiles() : empty, m_editingProfile);
}

QStringList CurveEditorModel::presetNames() const
{
    QStringList names;
    for (ThermalProfile profile : CurveEditorPresenter::editablePresets)
        names.append(qText(displayName(profile)));
    return names;
}

int CurveEditorModel::editingIndex() const
{
    const auto& presets = CurveEditorPresenter::editablePresets;
    return static_cast<int>(std::find(presets.begin(), presets.end(), m_editingProfile) - presets.begin());
}

void CurveEditorModel::setEditingIndex(int index)
{
    const auto& presets = CurveEditorPresenter::editablePresets;
    if (index >= 0 && index < static_cast<int>(presets.size()))
        setEditingProfile(presets[static_cast<std::size_t>(index)]);
}

QString CurveEditorModel::editingProfileText() const { return qText(rawValue(m_editingProfile)); }

QStringList CurveEditorModel::sensorNames() const
{
    QStringList names;
    for (SensorSource source : allSensorSources)
        names.append(qText(displayName(source)));
    return names;
}

int CurveEditorModel::sensorIndex() const
{
    const SensorSource source = currentCurve().sensorSource;
    return static_cast<int>(
        std::find(allSensorSources.begin(), allSensorSources.end(), source) - allSensorSources.begin());
}

QList<QPointF> CurveEditorModel::plottedPointValues() const
{
    QList<QPointF> points;
    for (const CurvePoint& point : CurveEditorPresenter::plottedPoints(currentCurve()))
        points.append(QPointF(point.temperatureCelsius, point.fanSpeedPercent));
    return points;
}

int CurveEditorModel::draggedIndex() const
{
    if (!m_draggingPointID)
        return -1;
    const auto points = CurveEditorPresenter::plottedPoints(currentCurve());
    const auto found = std::find_if(
        points.begin(), points.end(), [&](const CurvePoint& point) { return point.id() == *m_draggingPointID; });
    return found == points.end() ? -1 : static_cast<int>(found - points.begin());
}

bool CurveEditorModel::hasLivePosition() const
{
    return m_viewModel && CurveEditorPresenter::livePosition(currentCurve(), m_viewModel->reading()).has_value();
}

QPointF CurveEditorModel::livePositionValue() const
{
    if (!m_viewModel)
        return {};
    const auto live = CurveEditorPresenter::livePosition(currentCurve(), m_viewModel->reading());
    return live ? QPointF(live->temperatureCelsius, live->fanSpeedPercent) : QPointF();
}

void CurveEditorModel::setShowGraphInfo(bool shown)
{
    if (shown == m_showGraphInfo)
        return;
    m_showGraphInfo = shown;
    Q_EMIT showGraphInfoChanged();
}

void CurveEditorModel::store(FanCurveProfile curve)
{
    if (m_viewModel)
        m_viewModel->setCurveProfile(curve.profile(), std::move(curve));
}

void CurveEditorModel::drag(std::optional<double> temperatureCelsius, std::optional<double> fanSpeedPercent)
{
    if (!m_viewModel)
        return;
    const bool grabbing = !m_draggingPointID;
    auto moved = CurveEditorPresenter::drag(currentCurve(), m_draggingPointID, temperatureCelsius, fanSpeedPercent);
    if (moved)
        store(std::move(*moved));
    else if (grabbing && m_draggingPointID)
        Q_EMIT curveChanged();
}

void CurveEditorModel::endDrag()
{
    if (!m_draggingPointID)
        return;
    m_draggingPointID.reset();
    Q_EMIT curveChanged();
}

void CurveEditorModel::reset() { store(FanCurveProfile::defaultPreset(m_editingProfile)); }

void CurveEditorModel::chooseSensor(int index)
{
    if (index < 0 || index >= static_cast<int>(allSensorSources.size()))
        return;
    store(CurveEditorPresenter::withSensorSource(currentCurve(), allSensorSources[static_cast<std::size_t>(index)]));
}

void CurveEditorModel::setCeiling(double percent) { store(CurveEditorPresenter::withCeiling(currentCurve(), percent)); }

} // namespace tavrix
