import QtQuick
import TARNO

// The logo mark, scaled to the smaller side of the space it is given and
// drawn from its top-left corner.
StrokedDrawing {
    kind: StrokedDrawing.Mark
    lineWidth: 1.5
    color: DS.color.ink2
    Accessible.ignored: true
}
