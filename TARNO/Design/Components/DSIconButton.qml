import QtQuick
import QtQuick.Controls.Basic
import TARNO

// A chrome-free button whose whole square frame is clickable; it shows a
// symbol (or any child placed in it) centred, with a tooltip.
AbstractButton {
    id: root
    property int frameSize: 24
    property string symbol: ""
    property real symbolSize: 11
    property string symbolWeight: "regular"
    property color symbolColor: DS.color.greyDim
    property string tooltip: ""

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: frameSize
    implicitHeight: frameSize
    width: frameSize
    height: frameSize
    background: Item {}
    contentItem: Item {}
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    DSSymbol {
        visible: root.symbol.length > 0
        anchors.centerIn: parent
        name: root.symbol
        pointSize: root.symbolSize
        weight: root.symbolWeight
        color: root.symbolColor
    }

    DSToolTip { text: root.tooltip }
}
