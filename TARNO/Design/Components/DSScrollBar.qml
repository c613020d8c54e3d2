import QtQuick
import QtQuick.Templates as T
import TARNO

// The vertical scroll bar of the panel's screens: a thin handle in the
// panel's greys, held 1 pt off the right edge so the cards' border stays
// visible beside it. Give it the scroll view as parent.
T.ScrollBar {
    id: bar
    orientation: Qt.Vertical
    x: parent ? parent.width - width - 1 : 0
    y: 0
    height: parent ? parent.height : 0
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    leftPadding: 3
    rightPadding: 2
    topPadding: 2
    bottomPadding: 2
    minimumSize: 0.08
    visible: policy !== T.ScrollBar.AlwaysOff && size < 1.0

    contentItem: Rectangle {
        implicitWidth: 3
        implicitHeight: 24
        radius: 1.5
        color: bar.pressed || bar.hovered ? DS.color.grey : DS.color.greyDim
        opacity: bar.policy === T.ScrollBar.AlwaysOn || bar.active ? 1 : 0
        Behavior on opacity { DSEase { panel: false } }
    }
}
