import QtQuick
import QtQuick.Controls.Basic
import TARNO

// Keeps its 16 × 16 box from the start but shows the spinner only after
// 0.15 s, so quick work never flashes it.
Item {
    id: root
    property bool show: false
    implicitWidth: 16
    implicitHeight: 16

    Timer {
        interval: 150
        running: true
        onTriggered: root.show = true
    }

    BusyIndicator {
        objectName: "spinner"
        anchors.centerIn: parent
        width: 14
        height: 14
        padding: 0
        running: root.show
        visible: opacity > 0
        opacity: root.show ? 1 : 0
        Behavior on opacity { DSEase { panel: false } }
    }
}
