import QtQuick
import QtQuick.Layouts
import TARNO

// Shows its content by growing from the top edge with a fade; takes no space
// while hidden.
Item {
    id: root
    property bool shown: false
    property bool panel: true
    default property alias content: holder.data
    readonly property real contentHeight: holder.childrenRect.height

    Layout.fillWidth: true
    Layout.preferredHeight: shown ? contentHeight : 0
    implicitHeight: shown ? contentHeight : 0
    visible: Layout.preferredHeight > 0 || opacity > 0
    opacity: shown ? 1 : 0
    clip: true
    Behavior on Layout.preferredHeight { DSEase { panel: root.panel } }
    Behavior on opacity { DSEase { panel: root.panel } }

    Item {
        id: holder
        width: root.width
        height: root.contentHeight
        anchors.bottom: parent.bottom
    }
}
