// The panel: connection state, the daemon-offline and action banners with
// Retry, the tracked projects, Quit. Reads the one DaemonState the scene
// placed in the context as `daemonState`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TARNO

Rectangle {
    id: root
    implicitWidth: 360
    implicitHeight: 480
    color: "#151515"

    readonly property color ink: "#ececec"
    readonly property color ink2: "#a8a8a8"
    readonly property color accent: "#e0b341"
    readonly property color alarm: "#e06a5a"
    readonly property string mono: "IBM Plex Mono"

    Component.onCompleted: daemonState.start()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            spacing: 8
            TarnoMark {
                Layout.preferredWidth: 15
                Layout.preferredHeight: 15
                lineWidth: 1.5
                color: root.ink2
            }
            Label {
                text: "TARNO"
                color: root.ink
                font.family: root.mono
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "connectionLabel"
                text: daemonState.connectionStateName.toUpperCase()
                color: daemonState.connectionStateName === "connected" ? root.accent : root.ink2
                font.family: root.mono
                font.pixelSize: 11
            }
        }

        Rectangle {
            Layout.fillWidth: true
            visible: daemonState.lastError !== ""
            color: "#2a1a18"
            radius: 3
            implicitHeight: offline.implicitHeight + 16
            ColumnLayout {
                id: offline
                anchors.fill: parent
                anchors.margins: 8
                Label { text: "DAEMON OFFLINE"; color: root.alarm; font.family: root.mono; font.pixelSize: 11 }
                Label {
                    Layout.fillWidth: true
                    text: daemonState.lastError
                    color: root.ink
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                }
                Button { text: "Retry"; onClicked: daemonState.retry() }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            visible: daemonState.lastActionError !== ""
            color: "#2a1a18"
            radius: 3
            implicitHeight: action.implicitHeight + 16
            RowLayout {
                id: action
                anchors.fill: parent
                anchors.margins: 8
                Label {
                    Layout.fillWidth: true
                    text: "ACTION FAILED  " + daemonState.lastActionError
                    color: root.ink
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                }
                Button { text: "Dismiss"; onClicked: daemonState.lastActionError = "" }
            }
        }

        Label {
            text: "PROJECTS · " + daemonState.repos.length
            color: root.ink2
            font.family: root.mono
            font.pixelSize: 11
        }

        ListView {
            id: projects
            objectName: "projects"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: daemonState.repos
            delegate: Rectangle {
                required property var modelData
                width: projects.width
                implicitHeight: card.implicitHeight + 16
                color: "#1e1e1e"
                radius: 3
                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 2
                    RowLayout {
                        Label {
                            text: modelData.name
                            color: root.ink
                            font.family: root.mono
                            font.pixelSize: 13
                        }
                        Rectangle {
                            visible: modelData.isDirty
                            width: 6
                            height: 6
                            color: root.accent
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.path
                        color: root.ink2
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                    }
                    Label {
                        text: modelData.fileStates.length + (modelData.fileStates.length === 1 ? " song" : " songs")
                              + (modelData.lastDeltaCount > 0 ? " · last save " + modelData.lastDeltaCount + " changes" : "")
                        color: root.ink2
                        font.pixelSize: 11
                    }
                }
            }
        }

        RowLayout {
            Label {
                Layout.fillWidth: true
                text: daemonState.repos.length + (daemonState.repos.length === 1 ? " project" : " projects")
                color: root.ink2
                font.family: root.mono
                font.pixelSize: 11
            }
            Button {
                text: "Retry"
                visible: daemonState.connectionStateName !== "connected"
                onClicked: daemonState.retry()
            }
            Button { text: "Quit"; onClicked: daemonState.requestQuit() }
        }
    }
}
