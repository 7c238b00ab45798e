import QtQuick
import QtTest
import Tavrix.UI

// The popover in each of its states: which elements show, what they say,
// and what its controls ask for. `fixtures` comes from TavrixUITests.cpp.
Item {
    id: root
    width: 420
    height: 720

    Component {
        id: popoverComponent
        Popover {}
    }

    TestCase {
        id: test
        name: "Popover"
        when: windowShown

        readonly property var blocks: ["header", "mockBadge", "overrideBadge", "fanlessBanner", "modeSection",
            "helperBanner", "telemetryCard", "temperatureRow", "fansRow", "surfaceBlock", "runtimeErrorRow",
            "rebindButton", "footer"]

        function init() {
            fixtures.clearActions()
        }

        function popover(state) {
            const model = fixtures.model(state)
            verify(model !== null, "state " + state)
            const item = createTemporaryObject(popoverComponent, root, {model: model, theme: fixtures.theme})
            verify(item !== null)
            waitForRendering(item)
            return item
        }

        function element(item, name) {
            const found = findChild(item, name)
            verify(found !== null, "no element " + name)
            return found
        }

        function test_blocks_data() {
            return [
                {tag: "normal", shown: ["header", "modeSection", "telemetryCard", "temperatureRow", "fansRow",
                                        "surfaceBlock", "footer"]},
                {tag: "fanless", shown: ["header", "mockBadge", "fanlessBanner", "footer"]},
                {tag: "helperSetup", shown: ["header", "modeSection", "helperBanner", "telemetryCard",
                                             "temperatureRow", "fansRow", "surfaceBlock", "footer"]},
                {tag: "override", shown: ["header", "overrideBadge", "modeSection", "telemetryCard",
                                          "temperatureRow", "fansRow", "surfaceBlock", "footer"]},
                // The simulated driver needs no helper, whatever its state.
                {tag: "staleConnection", shown: ["header", "mockBadge", "overrideBadge", "modeSection",
                                                 "telemetryCard", "temperatureRow", "fansRow", "surfaceBlock",
                                                 "footer"]},
                {tag: "runtimeError", shown: ["header", "modeSection", "telemetryCard", "temperatureRow", "fansRow",
                                              "surfaceBlock", "runtimeErrorRow", "footer"]},
                {tag: "mockStale", shown: ["header", "mockBadge", "modeSection", "telemetryCard", "temperatureRow",
                                           "fansRow", "surfaceBlock", "runtimeErrorRow", "rebindButton", "footer"]},
                // Before the first poll: the normal block, empty.
                {tag: "noCapability", shown: ["header", "modeSection", "telemetryCard", "footer"]},
                {tag: "socAverage", shown: ["header", "modeSection", "telemetryCard", "temperatureRow", "fansRow",
                                            "footer"]},
            ]
        }

        function test_blocks(data) {
            const item = popover(data.tag)
            for (const name of blocks)
                compare(element(item, name).visible, data.shown.indexOf(name) >= 0, name)
        }

        function test_texts_data() {
            return [
                {tag: "normal modeSubtitle", state: "normal", element: "modeSubtitle", text: "Standard \u00B7 On AC power"},
                {tag: "handOff modeSubtitle", state: "handOff", element: "modeSubtitle", text: "Manual \u00B7 Taking over from macOS\u2026"},
                {tag: "helperSetup helperBannerText", state: "helperSetup", element: "helperBannerText", text: "Enable helper for fan control"},
                {tag: "helperSetup helperBannerButton", state: "helperSetup", element: "helperBannerButton", text: "Enable"},
                {tag: "helperApproval helperBannerText", state: "helperApproval", element: "helperBannerText", text: "Approve helper in Login Items"},
                {tag: "helperApproval helperBannerButton", state: "helperApproval", element: "helperBannerButton", text: "Open"},
                {tag: "mockStale statusMessage", state: "mockStale", element: "statusMessage", text: "The SMC connection went stale after sleep."},
                {tag: "normal settingsButton", state: "normal", element: "settingsButton", text: "Settings\u2026"},
                {tag: "normal quitButton", state: "normal", element: "quitButton", text: "Quit"},
            ]
        }

        function test_texts(data) {
            compare(element(popover(data.state), data.element).text, data.text)
        }

        function test_fanColumns_data() {
            return [
                {tag: "normal", labels: ["Fan 1", "Fan 2"], speeds: ["23%", "27%"],
                 alignments: [Qt.AlignLeft, Qt.AlignRight]},
                {tag: "rpm", labels: ["Fan 1", "Fan 2", "Fan 3"], speeds: ["2,317 RPM", "3,890 RPM", "2,403 RPM"],
                 alignments: [Qt.AlignLeft, Qt.AlignHCenter, Qt.AlignRight]},
                {tag: "socAverage", labels: ["Fan"], speeds: ["13%"], alignments: [Qt.AlignLeft]},
            ]
        }

        function test_fanColumns(data) {
            const item = popover(data.tag)
            for (let i = 0; i < data.labels.length; ++i) {
                const column = element(item, "fanColumn" + i)
                compare(findChild(column, "label").text, data.labels[i])
                compare(findChild(column, "value").text, data.speeds[i])
                compare(findChild(column, "value").horizontalAlignment, data.alignments[i])
            }
            compare(findChild(item, "fanColumn" + data.labels.length), null)
        }

        function test_highlightedSegment() {
            compare(element(popover("normal"), "preset-auto").checked, true)
            compare(element(popover("normal"), "preset-lapCool").checked, false)
            compare(element(popover("handOff"), "preset-dockedQuiet").checked, true)
            compare(element(popover("handOff"), "preset-auto").checked, false)
        }

        function test_pressingASegmentChoosesItsPreset() {
            const item = popover("normal")
            for (const profile of ["dockedQuiet", "custom", "auto"])
                mouseClick(element(item, "preset-" + profile))
            compare(fixtures.actions, ["preset:dockedQuiet", "preset:custom", "preset:auto"])
        }

        function test_badgeTogglesItsBubble() {
            const item = popover("override")
            const bubble = element(item, "overrideInfo")
            compare(bubble.visible, false)
            mouseClick(element(item, "overrideBadge"))
            tryCompare(bubble, "opened", true)
            compare(element(item, "overrideInfoTitle").text, "macOS Safety Override")
            mouseClick(element(item, "overrideBadge"))
            tryCompare(bubble, "visible", false)
        }

        function test_buttonsRequestTheirActions_data() {
            return [
                {tag: "settings", state: "normal", button: "settingsButton", action: "openSettings"},
                {tag: "quit", state: "normal", button: "quitButton", action: "quit"},
                {tag: "enable", state: "helperSetup", button: "helperBannerButton", action: "enableHelper"},
                {tag: "open", state: "helperApproval", button: "helperBannerButton", action: "approveHelper"},
                {tag: "rebind", state: "mockStale", button: "rebindButton", action: "rebind"},
            ]
        }

        function test_buttonsRequestTheirActions(data) {
            mouseClick(element(popover(data.state), data.button))
            compare(fixtures.actions, [data.action])
        }

        // What a screen reader or a switch does: each control's accessible
        // action asks for what a click asks for.
        function test_accessibleActionsRequestWhatAClickDoes_data() {
            return [
                {tag: "preset", state: "normal", element: "preset-dockedQuiet", action: "Press",
                 recorded: "preset:dockedQuiet"},
                {tag: "preset's toggle", state: "handOff", element: "preset-auto", action: "Toggle",
                 recorded: "preset:auto"},
                {tag: "settings", state: "normal", element: "settingsButton", action: "Press", recorded: "openSettings"},
                {tag: "quit", state: "normal", element: "quitButton", action: "Press", recorded: "quit"},
                {tag: "enable", state: "helperSetup", element: "helperBannerButton", action: "Press",
                 recorded: "enableHelper"},
                {tag: "rebind", state: "mockStale", element: "rebindButton", action: "Press", recorded: "rebind"},
            ]
        }

        function test_accessibleActionsRequestWhatAClickDoes(data) {
            const control = element(popover(data.state), data.element)
            fixtures.activateAccessibility()
            verify(fixtures.accessibleActions(control).includes(data.action), fixtures.accessibleActions(control))
            fixtures.doAccessibleAction(control, data.action)
            compare(fixtures.actions, [data.recorded])
        }

        function test_badgesPressTogglesItsBubble() {
            const item = popover("override")
            const bubble = element(item, "overrideInfo")
            fixtures.activateAccessibility()
            fixtures.doAccessibleAction(element(item, "overrideBadge"), "Press")
            tryCompare(bubble, "opened", true)
            fixtures.doAccessibleAction(element(item, "overrideBadge"), "Press")
            tryCompare(bubble, "visible", false)
        }

        function test_presetsAreRadioButtonsCheckedByTheModel() {
            const item = popover("handOff")
            fixtures.activateAccessibility()
            compare(JSON.stringify(fixtures.accessibleState(element(item, "preset-dockedQuiet"))),
                    JSON.stringify({checked: true, role: "RadioButton", selected: false}))
            compare(JSON.stringify(fixtures.accessibleState(element(item, "preset-auto"))),
                    JSON.stringify({checked: false, role: "RadioButton", selected: false}))
            // A click asks; only the model checks.
            mouseClick(element(item, "preset-lapCool"))
            compare(element(item, "preset-lapCool").checked, false)
            compare(element(item, "preset-dockedQuiet").checked, true)
        }

        // Only what shows is read: a hidden banner, badge or button is not in
        // the tree, and comes into it when it shows.
        function test_hiddenItemsAreOutOfTheAccessibilityTree_data() {
            return [
                {tag: "normal", present: ["Tavrix", "Fan Preset", "Auto", "Settings\u2026", "Quit"],
                 absent: ["MOCK", "Enable", "Rebind", "Fanless Mac detected"]},
                {tag: "helperSetup", present: ["Enable helper for fan control", "Enable"], absent: ["Rebind"]},
                {tag: "fanless", present: ["MOCK", "Fanless Mac detected"], absent: ["Fan Preset", "Auto", "Enable"]},
            ]
        }

        function test_hiddenItemsAreOutOfTheAccessibilityTree(data) {
            const item = popover(data.tag)
            fixtures.activateAccessibility()
            const names = fixtures.accessibleNames(item)
            for (const name of data.present)
                verify(names.includes(name), name + " missing from " + names)
            for (const name of data.absent)
                verify(!names.includes(name), name + " hidden but in " + names)
        }

        function test_anItemShowingAgainComesBackIntoTheTree() {
            const item = popover("normal")
            fixtures.activateAccessibility()
            element(item, "footer").visible = false
            verify(!fixtures.accessibleNames(item).includes("Quit"))
            element(item, "footer").visible = true
            verify(fixtures.accessibleNames(item).includes("Quit"))
        }

        // The keyboard alone: Tab reaches the checked preset, the arrows
        // choose its neighbours (and stop at the ends), Return and Space
        // press a button. The fixture's model records the choices and keeps
        // its preset.
        function test_keyboardChoosesPresetsAndPressesButtons() {
            const item = popover("handOff")
            item.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(element(item, "preset-dockedQuiet").activeFocus)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            verify(element(item, "preset-auto").activeFocus)
            keyClick(Qt.Key_Right)
            compare(fixtures.actions, ["preset:auto", "preset:dockedQuiet"])
            fixtures.clearActions()
            element(item, "settingsButton").forceActiveFocus()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(fixtures.actions, ["openSettings", "openSettings"])
        }

        function test_escapeDismisses() {
            const item = popover("normal")
            item.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(fixtures.actions, ["dismiss"])
        }

        function test_menuKeys_data() {
            return [
                {tag: "Ctrl+,", key: Qt.Key_Comma, action: "openSettings"},
                {tag: "Ctrl+Q", key: Qt.Key_Q, action: "quit"},
                {tag: "Ctrl+W", key: Qt.Key_W, action: "dismiss"},
            ]
        }

        function test_menuKeys(data) {
            const item = popover("normal")
            item.forceActiveFocus()
            keyClick(data.key, Qt.ControlModifier)
            compare(fixtures.actions, [data.action])
        }
    }
}
