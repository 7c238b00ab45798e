#pragma once

#include "Tavrix/Presentation/CurvePlotGeometry.h"
#include "Tavrix/UI/CurveEditorModel.h"
#include "Tavrix/UI/ImagePaintedItem.h"
#include "Tavrix/UI/Theme.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

/// The curve editor's chart: the area under the curve, the curve, its
/// points, the Max Cap rule with its annotation and the live dot, over
/// temperature and fan-speed axes. A press or movement anywhere on it
/// drags through the plot's conversions into `CurveEditorModel::drag`.
class CurveChart : public ImagePaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrix::CurveEditorModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(tavrix::Theme* theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QRectF plotRect READ plotRect NOTIFY plotRectChanged)

public:
    /// Symbol sizes are areas, as a chart's marks take them.
    static constexpr double pointSymbolSize = 90;
    static constexpr double draggedSymbolSize = 140;
    static constexpr double liveSymbolSize = 110;
    static constexpr double lineWidth = 2.5;
    static constexpr double areaOpacity = 0.14;

    explicit CurveChart(QQuickItem* parent = nullptr);

    CurveEditorModel* model() const { return m_model; }
    void setModel(CurveEditorModel* model);
    Theme* theme() const { return m_theme; }
    void setTheme(Theme* theme);

    /// The plot's geometry at the item's current size and the curve's domain.
    CurvePlotGeometry plotGeometry() const;
    QRectF plotRect() const { return plotGeometry().plotRect(); }
    /// Where a data value sits on the item, for tests and the live dot.
    Q_INVOKABLE QPointF positionOf(double temperatureCelsius, double fanSpeedPercent) const;
    /// One drag movement at a local position.
    void handleDrag(QPointF location);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void modelChanged();
    void themeChanged();
    void plotRectChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QPointer<CurveEditorModel> m_model;
    QPointer<Theme> m_theme;
    QMetaObject::Connection m_modelSubscription;
    QMetaObject::Connection m_themeSubscription;
};

} // namespace tavrix
