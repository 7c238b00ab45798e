import QtQuick
import QtTest
import Tavrix.UI

// The History window on a week of made-up history: the ranges, the values
// under the pointer, and the export. `fixtures` comes from HistoryUITests.cpp.
Item {
    id: root
    width: 760
    height: 460

    Component {
        id: windowComponent
        HistoryWindow {}
    }

    // Stands in for the application's exporter: records what it was asked.
    Component {
        id: exporterComponent
        QtObject {
            property var exported: []
            function exportChart(chart) { exported.push(chart.range); return true }
        }
    }

    TestCase {
        name: "HistoryWindow"
        when: windowShown

        function historyWindow() {
            const exporter = createTemporaryObject(exporterComponent, root)
            const item = createTemporaryObject(windowComponent, root, {
                theme: fixtures.theme, recorder: fixtures.recorder, exporter: exporter,
                endTime: fixtures.endTime, width: root.width, height: root.height})
            verify(item !== null)
            waitForRendering(item)
            return item
        }

        function element(item, name) {
            const found = findChild(item, name)
            verify(found !== null, "no element " + name)
            return found
        }

        function test_ranges_data() {
            return [
                {tag: "10m", rows: 301, perMinute: false},
                {tag: "1h", rows: 1801, perMinute: false},
                {tag: "24h", rows: 1440, perMinute: true},
                {tag: "7d", rows: 10080, perMinute: true},
            ]
        }

        function test_ranges(data) {
            const item = historyWindow()
            const chart = element(item, "chart")
            compare(chart.range, "1h", "the window opens on the last hour")
            mouseClick(element(item, "range-" + data.tag))
            compare(chart.range, data.tag)
            compare(chart.rowCount, data.rows)
            compare(chart.perMinute, data.perMinute)
            waitForRendering(item)
        }

        function test_hoverShowsTheValuesAtThatTime() {
            const item = historyWindow()
            const chart = element(item, "chart")
            const line = element(item, "hoverLine")
            verify(line.text.indexOf("Point at the chart") >= 0)
            mouseMove(chart, chart.width * 0.75, chart.height / 2)
            tryVerify(() => chart.hoverText.length > 0)
            compare(line.text, chart.hoverText)
            for (const part of ["SoC max", "SoC avg", "Surface", "Fan 1", "Fan 2", "(target"])
                verify(chart.hoverText.indexOf(part) >= 0, part + " in " + chart.hoverText)
            // The end of the range is 16:00 under Standard; the line names the preset.
            mouseMove(chart, chart.width - 60, chart.height / 2)
            tryVerify(() => chart.hoverText.indexOf("Standard") >= 0, 2000, chart.hoverText)
            chart.hoverX = -1
            compare(chart.hoverText, "")
        }

        function test_exportWritesWhatIsShown_data() {
            return [{tag: "10m"}, {tag: "24h"}]
        }

        function test_exportWritesWhatIsShown(data) {
            const item = historyWindow()
            const chart = element(item, "chart")
            mouseClick(element(item, "range-" + data.tag))
            mouseClick(element(item, "exportButton"))
            compare(item.exporter.exported, [data.tag], "the button asks the exporter for this chart")

            const path = fixtures.temporaryPath("export-" + data.tag + ".csv")
            verify(chart.writeCSV(path))
            const written = fixtures.readFile(path)
            compare(written, chart.csv())
            const lines = written.split("\r\n")
            compare(lines[lines.length - 1], "", "every row ends in CRLF")
            compare(lines.length - 2, chart.rowCount, "one row per shown poll or minute, after the header")
            verify(lines[0].startsWith("time,preset,reason,helperHeldFans,fanStalled,"))
            compare(lines[0].indexOf("Mean") >= 0, chart.perMinute)
            verify(written.indexOf("\"App rule: Make, build\"") >= 0 || written.indexOf("On AC power") >= 0)
        }
    }
}
