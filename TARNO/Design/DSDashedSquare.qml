import QtQuick
import QtQuick.Shapes
import TARNO

// An unfilled square outlined inside its edge with 3-pt dashes and 3-pt gaps.
Shape {
    id: root
    property real size: 26
    property color color: DS.color.accentEdge

    width: size
    height: size
    Accessible.ignored: true

    ShapePath {
        strokeColor: root.color
        strokeWidth: 1
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        dashPattern: [3, 3]
        dashOffset: 0
        capStyle: ShapePath.FlatCap
        joinStyle: ShapePath.MiterJoin
        startX: 0.5; startY: 0.5
        PathLine { x: root.size - 0.5; y: 0.5 }
        PathLine { x: root.size - 0.5; y: root.size - 0.5 }
        PathLine { x: 0.5; y: root.size - 0.5 }
        PathLine { x: 0.5; y: 0.5 }
    }
}
