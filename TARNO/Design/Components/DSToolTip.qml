import QtQuick
import QtQuick.Controls.Basic
import TARNO

// The tooltip of the hoverable control it sits in, in the panel's colours and
// type and wrapped to the window's width. Made only while the control is
// hovered: a tooltip per button would slow down screens full of them.
Loader {
    id: host
    property string text: ""
    readonly property Item control: parent
    readonly property alias shown: host.active

    active: text.length > 0 && control !== null && control.hovered === true
    sourceComponent: ToolTip {
        id: tip
        objectName: "toolTip"
        readonly property real windowWidth: host.control.Window.window ? host.control.Window.width : 360

        parent: host.control
        text: host.text
        visible: true
        delay: 500
        margins: 6
        padding: 6
        leftPadding: 8
        rightPadding: 8
        font: DS.text.body
        width: Math.min(implicitWidth, windowWidth - 2 * margins)

        contentItem: Text {
            objectName: "toolTipText"
            text: tip.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: tip.font
            color: DS.color.ink2
        }
        background: Rectangle {
            objectName: "toolTipBackground"
            color: DS.color.paper2
            border.width: 1
            border.color: DS.color.line
        }
    }
}
