import QtQuick
import TARNO

// paper2 behind whatever lies over it while the pointer is inside the parent.
// Tracks hover itself, so it shows over disabled content too; put it under
// the content and over any background.
Rectangle {
    readonly property alias hovered: hover.hovered
    anchors.fill: parent
    color: hovered ? DS.color.paper2 : "transparent"
    HoverHandler { id: hover }
}
