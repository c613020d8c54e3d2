import QtQuick
import TARNO

// A small square: filled for the live state, outlined for idle and off.
Rectangle {
    id: root
    enum Mode { Tarno, Idle, Off }
    property int mode: DSStateSquare.Tarno
    property real size: 6
    property string accessibility: ""

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    baselineOffset: size - 1
    color: mode === DSStateSquare.Tarno ? DS.color.tarn : "transparent"
    border.width: mode === DSStateSquare.Tarno ? 0 : 1
    border.color: mode === DSStateSquare.Idle ? DS.color.grey : DS.color.greyDim

    Accessible.role: Accessible.StaticText
    Accessible.name: accessibility
    Accessible.ignored: accessibility.length === 0
}
