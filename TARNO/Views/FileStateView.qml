import QtQuick
import QtQuick.Layouts
import TARNO

// The songs of one project inside its expanded card. Rows are keyed by file
// name, so an open naming field survives every status refresh.
ColumnLayout {
    id: root
    property var fileStates: []
    property string repoName: ""
    property DaemonState daemonState: null
    property Navigation navigation: null
    readonly property alias controller: list

    spacing: 0

    SongListController {
        id: list
        daemonState: root.daemonState
        navigation: root.navigation
        repoName: root.repoName
    }

    Repeater {
        model: RepoListModel { items: root.fileStates; key: "filename" }
        delegate: SongRow {
            required property var item
            required property string key
            objectName: "songRow:" + key
            Layout.fillWidth: true
            song: item
            controller: list
        }
    }
}
