import QtQuick
import QtQuick.Layouts
import TARNO

// The top band: the mark and name, then relaunch, settings and quit.
Rectangle {
    id: root
    property bool relaunchInFlight: false
    signal settings()
    signal quit()
    signal relaunchAbleton()

    color: DS.color.paper
    implicitHeight: row.implicitHeight + 12 + 1

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 14; rightMargin: 14; topMargin: 6 }
        spacing: 0

        RowLayout {
            spacing: 4
            TarnoMark {
                objectName: "headerMark"
                Layout.preferredWidth: 15
                Layout.preferredHeight: 15
                lineWidth: 1.5
                color: DS.color.ink2
            }
            Text {
                objectName: "brand"
                text: "TARNO"
                textFormat: Text.PlainText
                font: DS.text.brand
                color: DS.color.ink
            }
        }
        Item { Layout.fillWidth: true }
        RowLayout {
            spacing: 4
            DSIconButton {
                id: relaunch
                objectName: "relaunchButton"
                tooltip: "Relaunch Ableton Live"
                enabled: !root.relaunchInFlight
                onClicked: root.relaunchAbleton()
                AbletonLinesGlyph {
                    objectName: "relaunchGlyph"
                    anchors.centerIn: parent
                    color: root.relaunchInFlight ? DS.color.line : DS.color.greyDim
                }
            }
            DSIconButton {
                objectName: "settingsButton"
                tooltip: "Settings"
                symbol: "gear"
                onClicked: root.settings()
            }
            DSIconButton {
                objectName: "quitButton"
                tooltip: "Quit TARNO"
                symbol: "power"
                onClicked: root.quit()
            }
        }
    }
    DSDivider { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
