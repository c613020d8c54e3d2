import QtQuick
import QtQuick.Layouts
import TARNO

// The choice of the variation to merge from.
MergeStandardRow {
    id: root
    property MergePanelController controller
    readonly property bool hasOthers: controller.fromOptions.length > 0

    Text {
        visible: root.hasOthers
        text: "from"
        textFormat: Text.PlainText
        font: DS.text.label
        color: DS.color.greyDim
    }
    DSMenuPicker {
        objectName: "fromPicker"
        visible: root.hasOthers
        // Gives way to "Merge": a long variation name is cut short.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: 48
        options: root.controller.fromOptions
        selection: root.controller.selectedFrom
        onPicked: tag => root.controller.selectedFrom = tag
    }
    Text {
        objectName: "noOtherVariations"
        visible: !root.hasOthers
        text: "no other variations"
        textFormat: Text.PlainText
        font: DS.text.body
        color: DS.color.greyDim
    }
    Item { Layout.fillWidth: true }
    DSButton {
        objectName: "mergeButton"
        visible: root.hasOthers
        text: "Merge"
        style: DSButton.Primary
        enabled: root.controller.canMerge
        onClicked: root.controller.runMerge()
    }
}
