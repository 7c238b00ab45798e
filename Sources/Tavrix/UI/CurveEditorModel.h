#pragma once

#include "SMCBridge/Common/UUID.h"
#include "SMCBridge/Policy/FanCurveProfile.h"
#include "Tavrix/Presentation/CurveEditorPresenter.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrix {

class TavrixViewModel;

/// The curve editor's state and what its controls bind to. It keeps only
/// what the editor alone needs (the preset being edited, the point under
/// the drag, whether the graph information is open); the curves live in
/// the view model, which stores the whole table on every edit. Every value
/// is derived afresh from the view model through `CurveEditorPresenter`.
class CurveEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QStringList presetNames READ presetNames CONSTANT)
    Q_PROPERTY(int editingIndex READ editingIndex WRITE setEditingIndex NOTIFY editingChanged)
    Q_PROPERTY(QString editingProfile READ editingProfileText NOTIFY editingChanged)
    Q_PROPERTY(QStringList sensorNames READ sensorNames CONSTANT)
    Q_PROPERTY(int sensorIndex READ sensorIndex NOTIFY curveChanged)
    Q_PROPERTY(double ceiling READ ceiling NOTIFY curveChanged)
    Q_PROPERTY(QString ceilingText READ ceilingText NOTIFY curveChanged)
    Q_PROPERTY(QString ceilingAnnotation READ ceilingAnnotation NOTIFY curveChanged)
    Q_PROPERTY(double domainLower READ domainLower NOTIFY curveChanged)
    Q_PROPERTY(double domainUpper READ domainUpper NOTIFY curveChanged)
    /// The plotted points as (°C, %), by ascending temperature.
    Q_PROPERTY(QList<QPointF> plottedPoints READ plottedPointValues NOTIFY curveChanged)
    /// The dragged point's place in `plottedPoints`, or -1.
    Q_PROPERTY(int draggedIndex READ draggedIndex NOTIFY curveChanged)
    Q_PROPERTY(bool hasLivePosition READ hasLivePosition NOTIFY curveChanged)
    Q_PROPERTY(QPointF livePosition READ livePositionValue NOTIFY curveChanged)
    Q_PROPERTY(bool showGraphInfo READ showGraphInfo WRITE setShowGraphInfo NOTIFY showGraphInfoChanged)

public:
    explicit CurveEditorModel(QObject* parent = nullptr);

    void setViewModel(TavrixViewModel* viewModel);
    QObject* viewModelObject() const;
    void setViewModelObject(QObject* object);

    ThermalProfile editingProfile() const { return m_editingProfile; }
    void setEditingProfile(ThermalProfile profile);
    const std::optional<UUID>& draggingPointID() const { return m_draggingPointID; }
    /// The curve shown: the table's entry or the factory curve.
    FanCurveProfile currentCurve() const;

    QStringList presetNames() const;
    int editingIndex() const;
    void setEditingIndex(int index);
    QString editingProfileText() const;
    QStringList sensorNames() const;
    int sensorIndex() const;
    double ceiling() const { return currentCurve().softAcousticCeilingPercent; }
    QString ceilingText() const { return CurveEditorPresenter::ceilingText(ceiling()); }
    QString ceilingAnnotation() const { return CurveEditorPresenter::ceilingAnnotation(ceiling()); }
    double domainLower() const { return temperatureDomain(currentCurve().sensorSource).lowerCelsius; }
    double domainUpper() const { return temperatureDomain(currentCurve().sensorSource).upperCelsius; }
    QList<QPointF> plottedPointValues() const;
    int draggedIndex() const;
    bool hasLivePosition() const;
    QPointF livePositionValue() const;
    bool showGraphInfo() const { return m_showGraphInfo; }
    void setShowGraphInfo(bool shown);

    /// One movement of the drag at a converted place; absent values (a
    /// conversion that gave none) ignore the event.
    void drag(std::optional<double> temperatureCelsius, std::optional<double> fanSpeedPercent);

    Q_INVOKABLE void reset();
    Q_INVOKABLE void chooseSensor(int index);
    Q_INVOKABLE void setCeiling(double percent);
    Q_INVOKABLE void toggleGraphInfo() { setShowGraphInfo(!m_showGraphInfo); }
    Q_INVOKABLE void dragTo(double temperatureCelsius, double fanSpeedPercent)
    {
        drag(temperatureCelsius, fanSpeedPercent);
    }
    Q_INVOKABLE void endDrag();

Q_SIGNALS:
    void viewModelChanged();
    void editingChanged();
    void curveChanged();
    void showGraphInfoChanged();

private:
    void store(FanCurveProfile curve);

    QPointer<TavrixViewModel> m_viewModel;
    QMetaObject::Connection m_curveSubscription;
    QMetaObject::Connection m_readingSubscription;
    ThermalProfile m_editingProfile = CurveEditorPresenter::initialPreset;
    std::optional<UUID> m_draggingPointID;
    bool m_showGraphInfo = false;
};

} // namespace tavrix
