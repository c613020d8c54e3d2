import QtQuick
import QtQuick.Layouts
import TARNO

// A failure of the flow, verbatim, with "Retry".
MergeStandardRow {
    id: root
    property MergePanelController controller
    Text {
        text: "!"
        textFormat: Text.PlainText
        font: DS.text.body
        color: DS.color.greyDim
    }
    Text {
        objectName: "errorText"
        Layout.fillWidth: true
        text: root.controller.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font: DS.text.body
        color: DS.color.grey
    }
    DSButton {
        objectName: "retryButton"
        text: "Retry"
        style: DSButton.Ghost
        onClicked: root.controller.resetToIdle()
    }
}
