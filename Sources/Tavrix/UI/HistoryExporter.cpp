#include "Tavrix/UI/HistoryExporter.h"

#include "Tavrix/UI/HistoryChart.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace tavrix {

bool HistoryExporter::exportChart(HistoryChart* chart)
{
    if (!chart)
        return false;
    const QString suggested = QDir::home().filePath(QStringLiteral("Tavrix History %1.csv").arg(chart->range()));
    const QString path = QFileDialog::getSaveFileName(
        nullptr, QStringLiteral("Export CSV"), suggested, QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty())
        return false;
    if (chart->writeCSV(path))
        return true;
    QMessageBox::warning(nullptr, QStringLiteral("Tavrix"), QStringLiteral("Could not write %1.").arg(path));
    return false;
}

} // namespace tavrix
