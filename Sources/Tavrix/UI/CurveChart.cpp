#include "Tavrix/UI/CurveChart.h"

#include "Tavrix/UI/CurveEditorModel.h"
#include "Tavrix/UI/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tavrix {

namespace {

double diameterOf(double symbolSize) { return std::sqrt(symbolSize); }

void drawDot(QPainter& painter, QPointF center, double symbolSize, const QColor& color)
{
    const double radius = diameterOf(symbolSize) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(center, radius, radius);
}

QString tickText(double value) { return QString::number(static_cast<long long>(std::llround(value))); }

} // namespace

CurveChart::CurveChart(QQuickItem* parent)
    : ImagePaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    setClip(true);
}

void CurveChart::setModel(CurveEditorModel* model)
{
    if (m_model == model)
        return;
    disconnect(m_modelSubscription);
    m_model = model;
    if (model)
        m_modelSubscription = connect(model, &CurveEditorModel::curveChanged, this, [this] {
            update();
            Q_EMIT plotRectChanged();
        });
    Q_EMIT modelChanged();
    update();
}

void CurveChart::setTheme(Theme* theme)
{
    if (m_theme == theme)
        return;
    disconnect(m_themeSubscription);
    m_theme = theme;
    if (theme)
        m_themeSubscription = connect(theme, &Theme::changed, this, [this] { update(); });
    Q_EMIT themeChanged();
    update();
}

CurvePlotGeometry CurveChart::plotGeometry() const
{
    const TemperatureDomain domain = m_model ? TemperatureDomain{m_model->domainLower(), m_model->domainUpper()}
                                             : temperatureDomain(SensorSource::surface);
    return CurvePlotGeometry(width(), height(), domain);
}

QPointF CurveChart::positionOf(double temperatureCelsius, double fanSpeedPercent) const
{
    const CurvePlotGeometry plot = plotGeometry();
    return {plot.x(temperatureCelsius), plot.y(fanSpeedPercent)};
}

void CurveChart::handleDrag(QPointF location)
{
    if (!m_model)
        return;
    const CurvePlotGeometry plot = plotGeometry();
    m_model->drag(plot.temperatureAtLocalX(location.x()), plot.percentAtLocalY(location.y()));
}

void CurveChart::mousePressEvent(QMouseEvent* event)
{
    // The grab happens on press: a click without movement moves a point.
    handleDrag(event->position());
    event->accept();
}

void CurveChart::mouseMoveEvent(QMouseEvent* event)
{
    handleDrag(event->position());
    event->accept();
}

void CurveChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_model)
        m_model->endDrag();
    event->accept();
}

void CurveChart::mouseUngrabEvent()
{
    if (m_model)
        m_model->endDrag();
}

void CurveChart::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    ImagePaintedItem::geometryChange(newGeometry, oldGeometry);
    Q_EMIT plotRectChanged();
    update();
}

void CurveChart::paint(QPainter* painter)
{
    if (!m_model || !m_theme)
        return;
    const CurvePlotGeometry plot = plotGeometry();
    const QRectF area = plot.plotRect();
    if (area.isEmpty())
        return;
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const QFont tickFont = m_theme->caption2();
    const QFontMetricsF metrics(tickFont);

    // Grid and axes.
    p.setFont(tickFont);
    QPen grid(m_theme->divider(), 1);
    for (const double percent : CurvePlotGeometry::percentTicks()) {
        const double y = plot.y(percent);
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(m_theme->secondary());
        const QString text = tickText(percent);
        p.drawText(QRectF(0, y - metrics.height() / 2, area.left() - 6, metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, text);
    }
    for (const double celsius : plot.temperatureTicks()) {
        const double x = plot.x(celsius);
        p.setPen(grid);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(m_theme->secondary());
        p.drawText(QRectF(x - 20, area.bottom() + 3, 40, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
            tickText(celsius));
    }
    p.setPen(m_theme->secondary());
    p.drawText(QRectF(area.left(), height() - metrics.height() - 1, area.width(), metrics.height()), Qt::AlignCenter,
        QStringLiteral("Temperature (\u00b0C)"));
    p.save();
    p.translate(metrics.height() / 2 + 1, area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-area.height() / 2, -metrics.height() / 2, area.height(), metrics.height()), Qt::AlignCenter,
        QStringLiteral("Fan Speed (%)"));
    p.restore();

    // The curve: area, line, dots.
    const QList<QPointF> points = m_model->plottedPointValues();
    const QColor accent = m_theme->accent();
    if (!points.isEmpty()) {
        QPainterPath line;
        QPainterPath fill;
        fill.moveTo(plot.x(points.front().x()), plot.y(0));
        for (qsizetype index = 0; index < points.size(); ++index) {
            const QPointF at = positionOf(points[index].x(), points[index].y());
            if (index == 0)
                line.moveTo(at);
            else
                line.lineTo(at);
            fill.lineTo(at);
        }
        fill.lineTo(plot.x(points.back().x()), plot.y(0));
        fill.closeSubpath();
        p.fillPath(fill, m_theme->withOpacity(accent, areaOpacity));
        p.strokePath(line, QPen(accent, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const int dragged = m_model->draggedIndex();
        for (qsizetype index = 0; index < points.size(); ++index) {
            const QPointF at = positionOf(points[index].x(), points[index].y());
            if (index == dragged)
                drawDot(p, at, draggedSymbolSize, m_theme->orange());
            else
                drawDot(p, at, pointSymbolSize, accent);
        }
    }

    // The Max Cap rule and its annotation above its right end.
    const double ceilingY = plot.y(m_model->ceiling());
    QPen rule(m_theme->orange(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    rule.setMiterLimit(10);
    rule.setDashPattern({5 / 1.5, 4 / 1.5}); // in units of the pen's width
    rule.setDashOffset(0);
    p.setPen(rule);
    p.drawLine(QPointF(area.left(), ceilingY), QPointF(area.right(), ceilingY));
    QFont annotationFont = m_theme->weighted(tickFont, QFont::Medium);
    p.setFont(annotationFont);
    p.setPen(m_theme->orange());
    const QFontMetricsF annotationMetrics(annotationFont);
    p.drawText(
        QRectF(area.left(), ceilingY - annotationMetrics.height() - 2, area.width() - 2, annotationMetrics.height()),
        Qt::AlignRight | Qt::AlignBottom, m_model->ceilingAnnotation());

    // The live dot.
    if (m_model->hasLivePosition()) {
        const QPointF live = m_model->livePositionValue();
        drawDot(p, positionOf(live.x(), live.y()), liveSymbolSize, m_theme->green());
    }
}

} // namespace tavrix
