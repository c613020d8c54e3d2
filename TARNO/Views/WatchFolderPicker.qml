import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import TARNO

// The folder-choosing dialog, in the panel's look: a window of its own (the
// panel is too short for a folder list) showing one folder and its
// subfolders. The folder shown is the one chosen, so a folder without
// subfolders can be chosen too; a chosen local folder becomes a watch path.
Item {
    id: root
    property bool isPresented: false
    property ShellActions actions: null
    readonly property bool dialogOpen: !dialog.done
    // Tells the owner to clear its flag when the dialog closes.
    signal dismissed()

    function choose(folder) {
        if (actions) actions.addChosenFolder(folder)
    }

    function present() {
        // Sets live under the home folder, not where the app was started.
        browser.folder = ShellTexts.homeFolder()
        dialog.done = false
        host.show()
        host.requestActivate()
        dialog.forceActiveFocus()
    }

    function close() {
        host.hide()
    }

    onIsPresentedChanged: if (isPresented) present()

    FolderBrowser { id: browser; objectName: "folderBrowser" }

    Window {
        id: host
        objectName: "folderDialogWindow"
        title: "Choose a folder to watch"
        transientParent: root.Window.window
        flags: Qt.Dialog
        modality: Qt.ApplicationModal
        width: 480
        height: 420
        minimumWidth: 360
        minimumHeight: 300
        color: DS.color.paper
        // Closed from the title bar: as its own Cancel.
        onClosing: if (!dialog.done) dialog.reject()

        Item {
            id: dialog
            objectName: "folderDialog"
            anchors.fill: parent
            property bool done: true
            readonly property url currentFolder: browser.folder

            function finish(folder) {
                done = true
                root.close()
                if (folder !== undefined) root.choose(folder)
                root.dismissed()
            }
            function accept() { finish(browser.folder) }
            function reject() { finish(undefined) }

            focus: true
            Keys.onEscapePressed: reject()
            Keys.onReturnPressed: accept()
            Keys.onEnterPressed: accept()

            DSSectionLabel {
                id: heading
                objectName: "folderDialogTitle"
                anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 6 }
                title: "Choose a folder to watch"
                glyph: "watching"
            }

            // The folder shown, with the way up out of it.
            Item {
                id: place
                anchors { left: parent.left; right: parent.right; top: heading.bottom }
                height: 32
                DSButton {
                    id: upButton
                    objectName: "folderUp"
                    anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                    text: "Up"
                    style: DSButton.Ghost
                    enabled: browser.canGoUp
                    Accessible.name: "Enclosing folder"
                    onClicked: browser.up()
                }
                CutMessage {
                    objectName: "folderPath"
                    anchors { left: upButton.right; leftMargin: 8; right: parent.right; rightMargin: 14
                              verticalCenter: parent.verticalCenter }
                    text: ShellTexts.watchPath(browser.path)
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: DS.text.body
                    color: DS.color.ink
                }
            }
            DSDivider { id: topRule; anchors { left: parent.left; right: parent.right; top: place.bottom; topMargin: 6 } }

            ListView {
                id: list
                objectName: "subfolders"
                anchors { left: parent.left; right: parent.right; top: topRule.bottom; bottom: bottomRule.top }
                clip: true
                model: browser.subfolders
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: DSScrollBar {}
                delegate: Item {
                    id: row
                    required property string modelData
                    objectName: "subfolder:" + modelData
                    width: ListView.view.width
                    height: 28
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    DSHoverHighlight {}
                    Text {
                        anchors { left: parent.left; leftMargin: 14; right: chevron.left; rightMargin: 8
                                  verticalCenter: parent.verticalCenter }
                        text: row.modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: DS.text.body
                        color: DS.color.ink2
                    }
                    Text {
                        id: chevron
                        anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                        text: "\u203a"
                        font: DS.text.body
                        color: DS.color.greyDim
                        Accessible.ignored: true
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: browser.enter(row.modelData)
                    }
                }
                Text {
                    objectName: "noSubfolders"
                    visible: list.count === 0
                    anchors { left: parent.left; leftMargin: 14; top: parent.top; topMargin: 10 }
                    text: "No folders inside"
                    textFormat: Text.PlainText
                    font: DS.text.body
                    color: DS.color.greyDim
                }
            }

            DSDivider { id: bottomRule; anchors { left: parent.left; right: parent.right; bottom: buttons.top; bottomMargin: 10 } }
            Row {
                id: buttons
                anchors { right: parent.right; rightMargin: 14; bottom: parent.bottom; bottomMargin: 12 }
                spacing: 8
                DSButton {
                    objectName: "folderCancel"
                    text: "Cancel"
                    style: DSButton.Ghost
                    onClicked: dialog.reject()
                }
                DSButton {
                    objectName: "folderChoose"
                    text: "Watch this folder"
                    style: DSButton.Primary
                    enabled: browser.path.length > 0
                    onClicked: dialog.accept()
                }
            }
        }
    }
}
