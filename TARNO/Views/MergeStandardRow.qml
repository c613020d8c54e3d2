import QtQuick
import QtQuick.Layouts

// The merge panel's row: items centred, 8 apart, inset 8 left and right and
// 6 above and below.
Item {
    default property alias content: row.data
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8
    }
}
