import QtQuick
import QtQuick.Shapes
import TARNO

// Our stand-in for a named system symbol: a simple vector icon of the same
// meaning, sized like text of `pointSize`, its line thickening with `weight`.
Shape {
    id: root
    property string name: "checkmark"
    property real pointSize: 11
    property string weight: "regular"
    property color color: DS.color.greyDim
    // The background a filled symbol's inner mark is cut out with.
    property color knockoutColor: DS.color.paper
    readonly property real side: Math.round(pointSize * 1.2)

    implicitWidth: side
    implicitHeight: side
    width: side
    height: side
    antialiasing: true
    Accessible.ignored: true

    ShapePath {
        strokeColor: "transparent"
        fillColor: root.color
        PathSvg { path: DesignKit.symbolFillPath(root.name, root.side) }
    }
    ShapePath {
        strokeColor: root.color
        strokeWidth: DesignKit.symbolLineWidth(root.pointSize, root.weight)
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathSvg { path: DesignKit.symbolStrokePath(root.name, root.side) }
    }
    ShapePath {
        strokeColor: root.knockoutColor
        strokeWidth: DesignKit.symbolLineWidth(root.pointSize, root.weight) * 1.2
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathSvg { path: DesignKit.symbolKnockoutPath(root.name, root.side) }
    }
}
