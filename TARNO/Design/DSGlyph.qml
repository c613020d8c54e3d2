import QtQuick
import TARNO

// One of the seven line glyphs, stroked at `size` with an unscaled line.
StrokedDrawing {
    id: root
    property string glyph: "save"
    property real size: 16

    kind: StrokedDrawing.Glyph
    name: glyph
    lineWidth: 1.3
    color: DS.color.greyDim
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    baselineOffset: size - 1.5
    Accessible.ignored: true
}
