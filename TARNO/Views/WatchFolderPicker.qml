import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Window
import TARNO

// The folder-choosing dialog: open while `isPresented`; a chosen local folder
// becomes a watch path.
Item {
    id: root
    property bool isPresented: false
    property ShellActions actions: null
    readonly property bool dialogOpen: dialog.visible
    // Tells the owner to clear its flag when the dialog closes.
    signal dismissed()

    function choose(folder) {
        if (actions) actions.addChosenFolder(folder)
    }

    function present() {
        dialog.open()
        // A dialog the platform draws itself is a window of its own; the one
        // Qt draws is laid over its parent window, and the panel's (a few
        // hundred points tall) cuts its folder list and path: that one gets a
        // window of its own size.
        Qt.callLater(function() {
            if (dialog.visible && drawnInHost())
                host.show()
        })
    }

    // Qt's own dialog is an item on the overlay layer of its parent window.
    function drawnInHost() {
        const layers = host.contentItem.children
        for (let i = 0; i < layers.length; ++i)
            if (layers[i] !== probe && layers[i].children.length > 0)
                return true
        return false
    }

    function close() {
        host.close()
    }

    onIsPresentedChanged: if (isPresented) present()

    Window {
        id: host
        objectName: "folderDialogWindow"
        title: "Choose a folder to watch"
        transientParent: root.Window.window
        flags: Qt.Dialog
        modality: Qt.ApplicationModal
        width: 640
        height: 480
        minimumWidth: 480
        minimumHeight: 360
        color: DS.color.paper
        // Closed from the title bar: as the dialog's own Cancel.
        onClosing: if (dialog.visible) dialog.reject()
        Item { id: probe; anchors.fill: parent }
    }

    FolderDialog {
        id: dialog
        objectName: "folderDialog"
        parentWindow: host
        title: "Choose a folder to watch"
        // Sets live under the home folder, not where the app was started.
        currentFolder: ShellTexts.homeFolder()
        onAccepted: {
            root.close()
            root.choose(selectedFolder)
            root.dismissed()
        }
        onRejected: {
            root.close()
            root.dismissed()
        }
    }
}
