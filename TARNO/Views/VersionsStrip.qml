import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// The album versions of one project at the bottom of its expanded card: a
// toggle row with the current configuration and, opened, a framed panel to
// name the configuration and restore album versions and safety snapshots.
ColumnLayout {
    id: root
    property string repoName: ""
    property DaemonState daemonState: null
    readonly property alias controller: strip

    spacing: 0

    VersionsStripController {
        id: strip
        daemonState: root.daemonState
        repoName: root.repoName
    }

    Item {
        objectName: "albumToggle"
        Layout.fillWidth: true
        implicitHeight: toggleRow.implicitHeight + 16
        Accessible.role: Accessible.Button
        Accessible.name: "Album versions"

        DSHoverHighlight {}
        MouseArea {
            anchors.fill: parent
            onClicked: strip.toggleOpen()
        }
        RowLayout {
            id: toggleRow
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
            anchors { leftMargin: 14; rightMargin: 14 }
            spacing: 6
            DSGlyph {
                glyph: "version"
                size: 11
                lineWidth: 1.3
                color: DS.color.grey
            }
            Text {
                text: "Album versions"
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.ink2
            }
            Text {
                objectName: "albumChevron"
                text: strip.isOpen ? "\u25be" : "\u25b8"
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.grey
            }
            Text {
                objectName: "albumCurrent"
                Layout.fillWidth: true
                text: "current \u00b7 " + strip.currentLabel
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignRight
                font: DS.text.body
                color: DS.color.greyDim
            }
        }
        DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
    }

    Item {
        objectName: "albumPanel"
        Layout.fillWidth: true
        visible: strip.isOpen
        opacity: strip.isOpen ? 1 : 0
        Behavior on opacity { DSEase {} }
        implicitHeight: visible ? frame.height + 6 : 0

        Rectangle {
            id: frame
            x: 14
            width: parent.width - 28
            height: panel.implicitHeight
            color: DS.color.paper2

            ColumnLayout {
                id: panel
                width: parent.width
                spacing: 0

                RowLayout {
                    objectName: "currentConfigRow"
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 6
                    DSStateSquare {
                        objectName: "currentSquare"
                        size: 6
                        // The matched flag decides, never the label's text.
                        mode: strip.currentMatched ? DSStateSquare.Off : DSStateSquare.Tarno
                    }
                    Text {
                        text: "CURRENT"
                        textFormat: Text.PlainText
                        font: DS.text.label
                        color: DS.color.greyDim
                    }
                    Text {
                        objectName: "currentName"
                        Layout.fillWidth: true
                        text: strip.currentMatched ? strip.currentLabel : "unsaved configuration"
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: DS.text.body
                        color: strip.currentMatched ? DS.color.ink2 : DS.color.greyDim
                    }
                }

                RowLayout {
                    objectName: "nameVersionRow"
                    visible: !strip.isNaming
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    DSButton {
                        objectName: "albumSave"
                        text: "Save"
                        style: DSButton.Ghost
                        onClicked: strip.startNaming()
                    }
                    Item { Layout.fillWidth: true }
                }

                ColumnLayout {
                    objectName: "namingInline"
                    visible: strip.isNaming
                    opacity: strip.isNaming ? 1 : 0
                    Behavior on opacity { DSEase {} }
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 4
                    NameField {
                        objectName: "albumNameField"
                        Layout.fillWidth: true
                        placeholderText: "Version name (e.g. album-mix-v1)"
                        shownText: strip.newVersionName
                        onEdited: (typed) => strip.newVersionName = typed
                        onSubmitted: strip.submitName()
                        // Typing goes into the field the moment it opens.
                        onVisibleChanged: if (visible) forceActiveFocus()
                    }
                    NameField {
                        objectName: "albumNoteField"
                        Layout.fillWidth: true
                        placeholderText: "Note (optional)"
                        shownText: strip.newVersionNote
                        onEdited: (typed) => strip.newVersionNote = typed
                    }
                    RowLayout {
                        spacing: 4
                        DSButton {
                            objectName: "albumNameOk"
                            text: "OK"
                            style: DSButton.Primary
                            enabled: strip.canSubmit
                            onClicked: strip.submitName()
                        }
                        DSButton {
                            objectName: "albumNameCancel"
                            text: "Cancel"
                            style: DSButton.Ghost
                            onClicked: strip.cancelNaming()
                        }
                    }
                }

                DSDivider {
                    visible: strip.namedVersions.length > 0
                    Layout.fillWidth: true
                }
                Repeater {
                    model: RepoListModel { items: strip.namedVersions; key: "name" }
                    delegate: VersionRow {
                        required property var item
                        required property string key
                        objectName: "albumVersion:" + key
                        Layout.fillWidth: true
                        version: item
                        onRestore: strip.restore(key)
                    }
                }

                Item {
                    objectName: "safetyToggle"
                    visible: strip.safetySnapshots.length > 0
                    Layout.fillWidth: true
                    implicitHeight: safetyRow.implicitHeight + 16
                    Accessible.role: Accessible.Button
                    Accessible.name: safetyLabel.text
                    Accessible.onPressAction: strip.toggleSafetySnapshots()
                    DSHoverHighlight {}
                    MouseArea {
                        anchors.fill: parent
                        onClicked: strip.toggleSafetySnapshots()
                    }
                    RowLayout {
                        id: safetyRow
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                        anchors { leftMargin: 8; rightMargin: 8 }
                        spacing: 4
                        Text {
                            text: strip.showSafetySnapshots ? "\u25be" : "\u25b8"
                            textFormat: Text.PlainText
                            font: DS.text.body
                            color: DS.color.grey
                        }
                        Text {
                            id: safetyLabel
                            objectName: "safetyLabel"
                            text: "safety snapshots (" + strip.safetySnapshots.length + ")"
                            textFormat: Text.PlainText
                            font: DS.text.body
                            color: DS.color.greyDim
                        }
                        Item { Layout.fillWidth: true }
                    }
                    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
                }
                ColumnLayout {
                    objectName: "safetyList"
                    visible: strip.showSafetySnapshots && strip.safetySnapshots.length > 0
                    opacity: visible ? 1 : 0
                    Behavior on opacity { DSEase { panel: false } }
                    Layout.fillWidth: true
                    spacing: 0
                    Repeater {
                        model: RepoListModel { items: strip.safetySnapshots; key: "name" }
                        delegate: VersionRow {
                            required property var item
                            required property string key
                            objectName: "albumVersion:" + key
                            Layout.fillWidth: true
                            version: item
                            onRestore: strip.restore(key)
                        }
                    }
                }
            }

            // Drawn over the content, inside the frame's edge.
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 1
                border.color: DS.color.line
            }
        }
    }
}
