import QtQuick
import QtTest
import Tavrix.UI

// The settings window over a real view model whose settings live in a
// temporary folder: what each tab shows, and that its controls store what
// they edit. `fixtures` comes from TavrixUITests.cpp.
Item {
    id: root
    width: 640
    height: 560

    Component {
        id: windowComponent
        SettingsWindow { width: 600; height: 520 }
    }

    TestCase {
        id: test
        name: "SettingsWindow"
        when: windowShown

        property var world

        function open(tab) {
            world = fixtures.settings()
            world.viewModel.selectedSettingsTabIndex = tab
            const item = createTemporaryObject(windowComponent, root, {theme: fixtures.theme, viewModel: world.viewModel,
                                               rulesModel: world.rulesModel, systemModel: world.systemModel})
            verify(item !== null)
            waitForRendering(item)
            return item
        }

        function element(item, name) {
            const found = findChild(item, name)
            verify(found !== null, "no element " + name)
            return found
        }

        // A copy: list properties read through to the model.
        function snapshot(points) {
            return points.map(point => Qt.point(point.x, point.y))
        }

        function text(points) {
            return points.map(point => point.x + ":" + point.y).join(" ")
        }

        function nearestStored(points, t, p) {
            let best = -1, bestDistance = Infinity
            for (let i = 0; i < points.length; ++i) {
                const d = Math.hypot(points[i].x - t, points[i].y - p)
                if (d < bestDistance) { best = i; bestDistance = d }
            }
            return best
        }

        function test_tabsFollowTheViewModelsSelectedTab() {
            const window = open(2)
            verify(element(window, "systemTab").visible)
            verify(findChild(window, "curvesTab") === null)
            mouseClick(element(window, "segment-Curves"))
            compare(world.viewModel.selectedSettingsTab, "curves")
            // The editor opens on Standard whatever preset is active.
            compare(element(window, "curvesTab").editor.editingProfile, "lapCool")
            world.viewModel.selectedSettingsTab = "rules"
            verify(element(window, "rulesTab").visible)
        }

        // A tab is made when it is first shown and kept once made: the
        // window opens without the tabs nobody looked at, and one left
        // and shown again is the same, with what it showed.
        function test_aTabIsMadeWhenFirstShownAndKept() {
            const window = open(0)
            const rules = element(window, "rulesTab")
            verify(findChild(window, "systemTab") === null)
            mouseClick(element(window, "segment-System"))
            const system = element(window, "systemTab")
            verify(system.visible)
            verify(!rules.visible)
            mouseClick(element(window, "segment-Rules"))
            compare(element(window, "rulesTab"), rules)
            verify(rules.visible)
            compare(element(window, "systemTab"), system)
            verify(!system.visible)
        }

        // A screen reader on the tabs: page tabs saying which is selected,
        // Press selecting one, the arrows the next from the keyboard.
        function test_tabsArePageTabsPressedAndMovedByTheArrows() {
            const window = open(0)
            fixtures.activateAccessibility()
            for (const [tab, selected] of [["Rules", true], ["Curves", false], ["System", false]]) {
                const state = fixtures.accessibleState(element(window, "segment-" + tab))
                compare(state.role, "PageTab", tab)
                compare(state.selected, selected, tab)
            }
            verify(fixtures.accessibleActions(element(window, "segment-System")).includes("Press"))
            fixtures.doAccessibleAction(element(window, "segment-System"), "Press")
            compare(world.viewModel.selectedSettingsTab, "system")
            compare(fixtures.accessibleState(element(window, "segment-System")).selected, true)

            window.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(element(window, "segment-System").activeFocus)
            keyClick(Qt.Key_Left)
            compare(world.viewModel.selectedSettingsTab, "curves")
            verify(element(window, "segment-Curves").activeFocus)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(world.viewModel.selectedSettingsTab, "system")
        }

        // Each control's accessible action does what a click or a drag does.
        function test_curves_accessibleActionsEditAsTheMouseDoes() {
            const window = open(1)
            fixtures.activateAccessibility()
            const editor = findChild(window, "curvesTab").editor
            const quiet = element(window, "segment-Quiet")
            compare(JSON.stringify(fixtures.accessibleState(quiet)),
                    JSON.stringify({checked: false, role: "RadioButton", selected: false}))
            fixtures.doAccessibleAction(quiet, "Press")
            compare(editor.editingProfile, "dockedQuiet")
            compare(fixtures.accessibleState(quiet).checked, true)

            const was = editor.ceiling
            fixtures.doAccessibleAction(element(window, "ceilingSlider"), "Decrease")
            compare(world.storedCeiling("dockedQuiet"), Math.max(25, was - 5))

            fixtures.doAccessibleAction(element(window, "infoButton"), "Press")
            verify(editor.showGraphInfo)
            tryVerify(() => element(window, "graphInfo").opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !editor.showGraphInfo)

            const sensor = element(window, "sensorPicker")
            fixtures.doAccessibleAction(sensor, "Press")
            tryVerify(() => sensor.popup.opened)
            const entry = sensor.popup.contentItem.itemAtIndex(2)
            verify(entry !== null)
            fixtures.doAccessibleAction(entry, "Press")
            compare(world.storedSensorSource("dockedQuiet"), "socMax")
            tryVerify(() => !sensor.popup.visible)
        }

        function test_rulesAndSystem_accessibleActionsActAsTheMouseDoes() {
            let window = open(0)
            fixtures.activateAccessibility()
            const toggle = element(window, "switchingToggle")
            fixtures.doAccessibleAction(toggle, "Toggle")
            verify(!world.rulesModel.isEnabled)
            compare(toggle.checked, false)
            fixtures.doAccessibleAction(toggle, "Press")
            verify(world.rulesModel.isEnabled)

            // The System tab, in the same window.
            fixtures.doAccessibleAction(element(window, "segment-System"), "Press")
            fixtures.doAccessibleAction(element(window, "runCheckButton"), "Press")
            tryVerify(() => world.viewModel.readiness.isPresent)
            fixtures.doAccessibleAction(element(window, "segment-RPM"), "Press")
            compare(world.viewModel.fanSpeedDisplayUnit, "rpm")
        }

        // MARK: Curves

        function test_curves_dragMovesTheNearestPointAndStoresTheTable() {
            const window = open(1)
            const chart = element(window, "chart")
            const editor = findChild(window, "curvesTab").editor
            compare(editor.editingProfile, "lapCool")

            const before = snapshot(editor.plottedPoints)
            const target = before[2]
            const exact = chart.positionOf(target.x, target.y)
            // Whole pixels, as the pointer delivers them.
            const start = Qt.point(Math.round(exact.x), Math.round(exact.y))
            mousePress(chart, start.x + 3, start.y + 2)
            // The press alone already moved and stored it.
            let stored = world.storedCurvePoints("lapCool")
            compare(stored.length, before.length)
            compare(editor.draggedIndex, 2)
            mouseMove(chart, start.x + 40, start.y - 30)
            mouseRelease(chart, start.x + 40, start.y - 30)
            compare(editor.draggedIndex, -1)

            const rect = chart.plotRect
            const t = editor.domainLower + (start.x + 40 - rect.x) / rect.width * (editor.domainUpper - editor.domainLower)
            const p = 100 - (start.y - 30 - rect.y) / rect.height * 100
            stored = world.storedCurvePoints("lapCool")
            const moved = nearestStored(stored, t, p)
            fuzzyCompare(stored[moved].x, t, 1e-6)
            fuzzyCompare(stored[moved].y, p, 1e-6)
            // The other points stayed.
            let unchanged = 0
            for (let i = 0; i < before.length; ++i)
                for (let j = 0; j < stored.length; ++j)
                    if (stored[j].x === before[i].x && stored[j].y === before[i].y) { ++unchanged; break }
            compare(unchanged, before.length - 1)
        }

        function test_curves_dragPastThePlotClampsIntoTheDomainAndRange() {
            const window = open(1)
            const chart = element(window, "chart")
            const editor = findChild(window, "curvesTab").editor
            const last = editor.plottedPoints[editor.plottedPoints.length - 1]
            const start = chart.positionOf(last.x, last.y)
            mousePress(chart, start.x, start.y)
            mouseMove(chart, chart.width - 1, 1)
            mouseRelease(chart, chart.width - 1, 1)
            const stored = world.storedCurvePoints("lapCool")
            const top = stored[nearestStored(stored, editor.domainUpper, 100)]
            compare(top.x, editor.domainUpper)
            compare(top.y, 100)
        }

        function test_curves_sensorPickerAndSliderStoreTheCurve() {
            const window = open(1)
            const editor = findChild(window, "curvesTab").editor
            editor.editingIndex = 3 // Custom
            compare(editor.editingProfile, "custom")
            const sensor = element(window, "sensorPicker")
            editor.chooseSensor(2)
            compare(world.storedSensorSource("custom"), "socMax")
            compare(sensor.currentIndex, 2)
            compare(sensor.currentText, "SoC Max")

            const slider = element(window, "ceilingSlider")
            slider.forceActiveFocus()
            const was = editor.ceiling
            keyClick(Qt.Key_Left)
            compare(world.storedCeiling("custom"), Math.max(25, was - 5))
            compare(element(window, "ceilingValue").text, Math.max(25, was - 5) + "%")
        }

        function test_curves_infoButtonOpensTheGraphInformation() {
            const window = open(1)
            const editor = findChild(window, "curvesTab").editor
            const info = element(window, "graphInfo")
            verify(!info.visible)
            mouseClick(element(window, "infoButton"))
            verify(editor.showGraphInfo)
            tryVerify(() => info.opened)
            mouseClick(element(window, "infoButton"))
            tryVerify(() => !info.visible)
            verify(!editor.showGraphInfo)
            // Closed from elsewhere (Escape), it opens again on the next press.
            mouseClick(element(window, "infoButton"))
            tryVerify(() => info.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !editor.showGraphInfo)
            mouseClick(element(window, "infoButton"))
            tryVerify(() => info.opened)
        }

        function test_curves_resetRestoresTheFactoryCurve() {
            const window = open(1)
            const chart = element(window, "chart")
            const editor = findChild(window, "curvesTab").editor
            const factory = snapshot(editor.plottedPoints)
            const first = chart.positionOf(factory[0].x, factory[0].y)
            mouseClick(chart, first.x + 20, first.y - 20)
            verify(text(editor.plottedPoints) !== text(factory))
            mouseClick(element(window, "resetButton"))
            compare(text(editor.plottedPoints), text(factory))
            compare(text(world.storedCurvePoints("lapCool")), text(factory))
        }

        // MARK: Rules

        function test_rules_switchingOffGreysOutTheRowsAndKeepsTheirValues() {
            const window = open(0)
            const rows = ["batteryRow", "acPowerRow", "clamshellRuleRow", "clamshellRow"]
            const battery = element(window, "batteryPicker")
            world.rulesModel.batteryIndex = 2 // Quiet
            compare(battery.currentText, "Quiet")
            mouseClick(element(window, "switchingToggle"))
            verify(!world.rulesModel.isEnabled)
            for (const name of rows)
                verify(!element(window, name).enabled, name)
            verify(element(window, "batteryRow").visible)
            mouseClick(element(window, "switchingToggle"))
            for (const name of rows)
                verify(element(window, name).enabled, name)
            compare(battery.currentText, "Quiet")
        }

        function test_rules_clamshellPickerFollowsTheLidRule() {
            const window = open(0)
            const row = element(window, "clamshellRow")
            world.rulesModel.clamshellIndex = 3 // Performance
            verify(row.visible)
            mouseClick(element(window, "clamshellToggle"))
            verify(!row.visible)
            mouseClick(element(window, "clamshellToggle"))
            verify(row.visible)
            compare(element(window, "clamshellPicker").currentText, "Performance")
        }

        function test_rules_rowsToggleRetargetAndTheTrashRemovesTheRightRule() {
            const window = open(0)
            const names = world.storedRuleNames().length ? world.storedRuleNames()
                                                         : ["Xcode", "Ollama", "Blender", "Steam", "CrossOver"]
            const blender = element(window, "rule-Blender")
            mouseClick(findChild(blender, "ruleToggle"))
            const picker = findChild(blender, "rulePicker")
            picker.activated(3)
            compare(picker.currentText, "Performance")
            verify(findChild(element(window, "rule-Ollama"), "backgroundTag").visible)
            verify(!findChild(blender, "backgroundTag").visible)

            mouseClick(findChild(element(window, "rule-Steam"), "ruleDelete"))
            compare(world.storedRuleNames(), ["Xcode", "Ollama", "Blender", "CrossOver"])
            compare(world.rulesModel.rules.count, 4)
            verify(findChild(window, "rule-Steam") === null || !findChild(window, "rule-Steam").visible)
        }

        function test_rules_addingADesktopEntry() {
            const window = open(0)
            mouseClick(element(window, "addAppButton"))
            compare(world.actions, ["addApp"])
            const path = world.writeDesktopEntry("org.example.Render.desktop",
                "[Desktop Entry]\nType=Application\nName=Render Farm\nExec=sh -c true\n")
            verify(world.rulesModel.addDesktopEntry(path))
            verify(!world.rulesModel.addDesktopEntry(world.writeDesktopEntry("broken.desktop", "nonsense")))
            const ids = world.storedRuleIdentifiers()
            compare(ids[ids.length - 1], "org.example.Render")
            const row = element(window, "rule-Render Farm")
            verify(!findChild(row, "backgroundTag").visible)
            compare(findChild(row, "rulePicker").currentText, "Auto")
        }

        // MARK: System

        function test_system_helperStates_data() {
            return [
                {tag: "enabled", text: "Active", enable: false},
                {tag: "requiresApproval", text: "Needs Approval", enable: true},
                {tag: "notRegistered", text: "Not Enabled", enable: true},
                {tag: "notFound", text: "Unavailable", enable: true},
                {tag: "unknown", text: "Unknown", enable: true},
            ]
        }

        function test_system_helperStates(data) {
            const window = open(2)
            world.setHelperState(data.tag)
            compare(element(window, "helperStatus").text, data.text)
            compare(element(window, "enableHelperButton").visible, data.enable)
            verify(element(window, "openLoginItemsButton").visible)
        }

        function test_system_buttonsCallTheViewModelAndTheChecker() {
            const window = open(2)
            world.setHelperState("notRegistered")
            waitForRendering(window)
            world.clearActions()
            mouseClick(element(window, "openLoginItemsButton"))
            mouseClick(element(window, "enableHelperButton"))
            // Registering runs in the background.
            tryCompare(world, "actions", ["approveHelper", "installHelper"])

            verify(!element(window, "verdict").visible)
            mouseClick(element(window, "runCheckButton"))
            tryVerify(() => world.viewModel.readiness.isPresent)
            tryVerify(() => element(window, "verdict").visible)
            compare(element(window, "verdict").text, world.viewModel.readiness.passed ? "Passed" : "Action Needed")
            compare(element(window, "hardwareCaption").text, world.viewModel.readiness.message)

            mouseClick(element(window, "segment-RPM"))
            compare(world.viewModel.fanSpeedDisplayUnit, "rpm")

            world.clearActions()
            mouseClick(element(window, "contactSupportButton"))
            compare(world.actions, ["open:https://tavrix.app/support"])
        }

        function test_system_calibrationRowStartsAndFollowsTheCalibration() {
            const window = open(2)
            verify(!element(window, "calibrationSection").visible, "nothing to calibrate")
            world.setCalibration("uncalibrated")
            tryVerify(() => element(window, "calibrationSection").visible)
            compare(element(window, "calibrateButton").text, "Calibrate\u2026")
            verify(element(window, "calibrateButton").enabled)
            verify(!element(window, "calibrationProgress").visible)

            world.setCalibration("running", 0.3, "pwm1: duty 239: 2200 RPM", "", false)
            world.clearActions()
            mouseClick(element(window, "calibrateButton"))
            compare(world.actions, ["calibrate"])
            verify(!element(window, "calibrateButton").enabled)
            verify(element(window, "calibrationProgress").visible)
            tryCompare(element(window, "calibrationCaption"), "text", "Calibrating\u2026 pwm1: duty 239: 2200 RPM")
            compare(element(window, "calibrationProgress").value, 0.3)

            world.setCalibration("failed", 1, "", "The calibration was stopped.", false)
            tryCompare(element(window, "calibrationCaption"), "text", "The calibration was stopped.")
            verify(element(window, "calibrateButton").enabled)
            verify(!element(window, "calibrationProgress").visible)
        }

        function test_system_updateStatusViews() {
            const window = open(2)
            compare(element(window, "versionText").text, "Version 1.4.2")
            for (const name of ["updateProgress", "upToDate", "downloadButton", "updateFailure"])
                verify(!element(window, name).visible, name)

            world.setPublishedVersion("2.0")
            mouseClick(element(window, "checkForUpdatesButton"))
            tryVerify(() => element(window, "updateProgress").visible)
            verify(!element(window, "checkForUpdatesButton").enabled)
            world.finishUpdateCheck()
            tryCompare(element(window, "downloadButton"), "visible", true)
            compare(element(window, "downloadButton").text, "Download 2.0")
            world.clearActions()
            mouseClick(element(window, "downloadButton"))
            compare(world.actions, ["open:https://tavrix.app/download"])

            world.setPublishedVersion("1.4.2")
            world.finishUpdateCheck()
            tryCompare(element(window, "upToDate"), "visible", true)
            compare(element(window, "upToDate").text, "Up to date")

            world.setPublishedVersion("")
            world.finishUpdateCheck()
            tryCompare(element(window, "updateFailure"), "visible", true)
            verify(element(window, "updateFailure").text.length > 0)
        }
    }
}
