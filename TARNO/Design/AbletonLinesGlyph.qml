import QtQuick
import TARNO

// Four upright bars beside four horizontal lines: Ableton Live's sign.
Row {
    id: root
    property color color: DS.color.greyDim
    spacing: 2.5
    Accessible.ignored: true

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1.3
        Repeater {
            model: 4
            Rectangle { width: 1.2; height: 9; color: root.color; antialiasing: true }
        }
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1.3
        Repeater {
            model: 4
            Rectangle { width: 8; height: 1.2; color: root.color; antialiasing: true }
        }
    }
}
