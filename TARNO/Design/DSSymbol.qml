import QtQuick
import TARNO

// Our stand-in for a named system symbol: a simple vector icon of the same
// meaning, sized like text of `pointSize`, its line thickening with `weight`.
StrokedDrawing {
    id: root
    property real pointSize: 11
    property string weight: "regular"
    readonly property real side: Math.round(pointSize * 1.2)

    kind: StrokedDrawing.Symbol
    name: "checkmark"
    color: DS.color.greyDim
    // The background a filled symbol's inner mark is cut out with.
    knockoutColor: DS.color.paper
    lineWidth: DesignKit.symbolLineWidth(pointSize, weight)
    implicitWidth: side
    implicitHeight: side
    width: side
    height: side
    Accessible.ignored: true
}
