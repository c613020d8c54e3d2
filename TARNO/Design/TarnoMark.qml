import QtQuick
import QtQuick.Shapes
import TARNO

// The logo mark, scaled to the smaller side of the space it is given and
// drawn from its top-left corner.
Shape {
    id: root
    property real lineWidth: 1.5
    property color color: DS.color.ink2

    antialiasing: true
    Accessible.ignored: true

    ShapePath {
        strokeColor: root.color
        strokeWidth: root.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathSvg { path: DesignKit.markPath(root.width, root.height) }
    }
}
