import QtQuick
import TARNO

// An unfilled square outlined inside its edge with 3-pt dashes and 3-pt gaps.
StrokedDrawing {
    property real size: 26

    kind: StrokedDrawing.DashedSquare
    lineWidth: 1
    color: DS.color.accentEdge
    width: size
    height: size
    Accessible.ignored: true
}
