import QtQuick
import QtQuick.Shapes
import TARNO

// One of the seven line glyphs, stroked at `size` with an unscaled line.
Shape {
    id: root
    property string glyph: "save"
    property real size: 16
    property real lineWidth: 1.3
    property color color: DS.color.greyDim

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    baselineOffset: size - 1.5
    antialiasing: true
    Accessible.ignored: true

    ShapePath {
        strokeColor: root.color
        strokeWidth: root.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathSvg { path: DesignKit.glyphPath(root.glyph, root.size) }
    }
}
