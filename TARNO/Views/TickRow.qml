import QtQuick
import QtQuick.Layouts
import TARNO

// A change that is merged only when ticked: its tick box, summary and detail.
Item {
    id: root
    property var change: ({})
    property bool isTicked: false
    signal toggle()
    readonly property bool hasDetail: change.detail !== undefined && change.detail !== null

    implicitWidth: row.implicitWidth + 16
    implicitHeight: Math.max(28, row.implicitHeight + 8)

    Accessible.role: Accessible.CheckBox
    Accessible.name: change.summary || ""
    Accessible.checkable: true
    Accessible.checked: isTicked
    Accessible.onToggleAction: root.toggle()

    DSHoverHighlight {}
    TapHandler { onTapped: root.toggle() }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Text {
            objectName: "tickBox"
            Layout.alignment: Qt.AlignBaseline
            Layout.preferredWidth: 12
            text: root.isTicked ? "\u2611" : "\u2610"
            textFormat: Text.PlainText
            font: DS.text.body
            color: root.isTicked ? DS.color.ink : DS.color.grey
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignBaseline
            Layout.fillWidth: true
            // The tick box sits on the summary's first line.
            baselineOffset: summary.y + summary.baselineOffset
            spacing: 1
            Text {
                id: summary
                objectName: "summary"
                Layout.fillWidth: true
                text: root.change.summary || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.body
                color: DS.color.ink2
            }
            Text {
                id: detail
                objectName: "detail"
                visible: root.hasDetail
                Layout.fillWidth: true
                text: root.hasDetail ? String(root.change.detail) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.caption
                color: DS.color.greyDim
            }
        }
    }
}
