import QtQuick
import QtQuick.Layouts
import TARNO

// The bottom band: connection square, status line and the app's version.
Rectangle {
    id: root
    property int connectionState: DaemonState.Disconnected
    property int projectCount: 0
    // The daemon has told what it watches: until then no count is shown.
    property bool projectCountKnown: false

    color: DS.color.paper2
    implicitHeight: row.implicitHeight + 16 + 1

    // A new connection state fades in; a new project count alone does not.
    onConnectionStateChanged: stateFade.restart()
    DSEase {
        id: stateFade
        targets: [square, detail]
        property: "opacity"
        from: 0
        to: 1
    }

    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        anchors { leftMargin: 14; rightMargin: 14; bottomMargin: 8 }
        spacing: 6
        DSStateSquare {
            id: square
            objectName: "footerSquare"
            size: 6
            mode: root.connectionState === DaemonState.Connected ? DSStateSquare.Tarno
                : root.connectionState === DaemonState.Connecting ? DSStateSquare.Idle
                : DSStateSquare.Off
        }
        Text {
            id: detail
            objectName: "footerDetail"
            text: ShellTexts.footerDetail(root.connectionState, root.projectCount, root.projectCountKnown)
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.grey
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "footerVersion"
            text: ShellTexts.version()
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.greyDim
        }
    }
}
