import QtQuick
import QtQuick.Dialogs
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

    onIsPresentedChanged: if (isPresented) dialog.open()

    FolderDialog {
        id: dialog
        objectName: "folderDialog"
        // The panel's window; the picker is made before it is shown in one.
        parentWindow: root.Window.window
        title: "Choose a folder to watch"
        // Sets live under the home folder, not where the app was started.
        currentFolder: ShellTexts.homeFolder()
        onAccepted: {
            root.choose(selectedFolder)
            root.dismissed()
        }
        onRejected: root.dismissed()
    }
}
