import QtQuick
import TARNO

// One number animation on the design curve; `panel` picks the 200 ms token.
NumberAnimation {
    property bool panel: true
    duration: panel ? DS.anim.panel : DS.anim.fast
    easing.type: Easing.BezierSpline
    easing.bezierCurve: DS.anim.curve
}
