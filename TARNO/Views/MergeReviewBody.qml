import QtQuick
import QtQuick.Layouts
import TARNO

// Stands in for the plan review until it is wired in: "Cancel" and "Apply".
MergeStandardRow {
    id: root
    property MergePanelController controller
    Text {
        text: "review"
        textFormat: Text.PlainText
        font: DS.text.body
        color: DS.color.greyDim
    }
    Item { Layout.fillWidth: true }
    DSButton {
        objectName: "reviewCancel"
        text: "Cancel"
        style: DSButton.Ghost
        onClicked: root.controller.resetToIdle()
    }
    DSButton {
        objectName: "reviewApply"
        text: "Apply"
        style: DSButton.Primary
        onClicked: root.controller.applyReview()
    }
}
