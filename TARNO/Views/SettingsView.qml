import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// Watch folders, project discovery and the start-at-login switch.
Rectangle {
    id: root
    property DaemonState daemonState: null
    property ShellActions actions: null
    property bool showingFolderPicker: false
    readonly property var watchPaths: daemonState ? daemonState.watchPaths : []
    readonly property bool isScanning: daemonState ? daemonState.isScanning : false
    readonly property alias folderDialogOpen: picker.dialogOpen

    color: DS.color.paper
    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Component.onCompleted: if (actions) actions.loadSettings()
    Component.onDestruction: if (actions) actions.cancelLoad()

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        DSSectionLabel { objectName: "watchPathsLabel"; Layout.fillWidth: true; title: "Watch Paths" }
        DSDivider { Layout.fillWidth: true }
        ColumnLayout {
            objectName: "watchPathsSection"
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 4
            Text {
                objectName: "noWatchPaths"
                visible: root.watchPaths.length === 0
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: "No watch paths configured"
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.grey
            }
            // Rows keep their identity by path, so one that comes or goes fades
            // while the others slide.
            ListView {
                id: watchPathList
                objectName: "watchPathList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                Behavior on Layout.preferredHeight { DSEase {} }
                visible: count > 0
                interactive: false
                spacing: 4
                model: RepoListModel { items: root.watchPaths; key: "" }
                add: Transition { DSEase { property: "opacity"; from: 0; to: 1 } }
                remove: Transition { DSEase { property: "opacity"; to: 0 } }
                displaced: Transition { DSEase { property: "y" } }
                delegate: RowLayout {
                    required property string key
                    readonly property string modelData: key
                    objectName: "watchPath:" + modelData
                    x: 14
                    width: watchPathList.width - 28
                    height: implicitHeight + 12
                    spacing: 6
                    DSGlyph { glyph: "watching"; size: 11; lineWidth: 1.3; color: DS.color.grey }
                    CutMessage {
                        objectName: "watchPathText"
                        Layout.fillWidth: true
                        text: ShellTexts.watchPath(modelData)
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: DS.text.body
                        color: DS.color.ink2
                    }
                    DSIconButton {
                        objectName: "removeWatchPath"
                        symbol: "xmark.circle.fill"
                        symbolColor: DS.color.greyDim
                        tooltip: "Remove folder"
                        onClicked: if (root.actions) root.actions.removeWatchPath(modelData)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                DSButton {
                    objectName: "addFolder"
                    text: "Add Folder"
                    style: DSButton.Ghost
                    onClicked: root.showingFolderPicker = true
                }
                Item { Layout.fillWidth: true }
            }
        }
        DSDivider { Layout.fillWidth: true }
        DSSectionLabel { Layout.fillWidth: true; title: "Project Discovery" }
        DSDivider { Layout.fillWidth: true }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                text: "Scan your entire home directory for Ableton projects. This runs automatically on first launch."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.settings
                color: DS.color.grey
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                DSButton {
                    objectName: "rescan"
                    text: root.isScanning ? "Scanning..." : "Rescan Now"
                    style: DSButton.Ghost
                    enabled: !root.isScanning
                    onClicked: if (root.actions) root.actions.rescan()
                }
                Item { Layout.fillWidth: true }
            }
        }
        DSDivider { Layout.fillWidth: true }
        DSSectionLabel { Layout.fillWidth: true; title: "Daemon" }
        DSDivider { Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            ColumnLayout {
                spacing: 4
                Text {
                    text: "Start at login"
                    textFormat: Text.PlainText
                    font: DS.text.settings
                    color: DS.color.ink
                }
                Text {
                    text: "Auto-start the daemon when you log in"
                    textFormat: Text.PlainText
                    font: DS.text.body
                    color: DS.color.grey
                }
            }
            Item { Layout.fillWidth: true }
            Switch {
                id: loginSwitch
                objectName: "startAtLogin"
                checked: root.daemonState ? root.daemonState.launchdInstalled : false
                onToggled: {
                    if (root.actions) root.actions.setStartAtLogin(checked)
                    // The switch shows the state's value again, whatever the daemon answers.
                    checked = Qt.binding(() => root.daemonState ? root.daemonState.launchdInstalled : false)
                }
                Accessible.name: "Start at login"
                padding: 0
                // Basic's Switch sizes itself by its content only; here that is empty.
                implicitWidth: indicator.implicitWidth
                implicitHeight: indicator.implicitHeight
                indicator: Rectangle {
                    implicitWidth: 28
                    implicitHeight: 16
                    radius: 8
                    color: loginSwitch.checked ? DS.color.ink2 : DS.color.paper3
                    border.width: 1
                    border.color: loginSwitch.checked ? DS.color.ink2 : DS.color.line
                    Rectangle {
                        x: loginSwitch.checked ? parent.width - width - 2 : 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        radius: 6
                        color: loginSwitch.checked ? DS.color.paper : DS.color.grey
                        Behavior on x { DSEase { panel: false } }
                    }
                }
                contentItem: Item {}
            }
        }
        DSDivider { Layout.fillWidth: true }
    }

    WatchFolderPicker {
        id: picker
        objectName: "settingsPicker"
        actions: root.actions
        isPresented: root.showingFolderPicker
        onDismissed: root.showingFolderPicker = false
    }
}
