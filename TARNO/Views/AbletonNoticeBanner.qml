import QtQuick
import TARNO

// Live still holds the old state of a set that was switched on disk.
BannerFrame {
    id: root
    property string repoName: ""
    property var file: undefined
    property int action: 0  // Navigation.noticeAction
    property bool relaunchInFlight: false
    signal relaunch()
    signal dismiss()

    symbol: "waveform.badge.exclamationmark"
    symbolWeight: "medium"
    title: "ABLETON HAS THE OLD VERSION"
    // At most three lines, the buttons under them: beside them the message
    // would stand in a narrow column many lines tall.
    buttonsBelow: true
    message: ShellTexts.fittedNotice(repoName, file === undefined ? null : file, action,
                                     messageFont, messageWidth, 3)
    titleName: "noticeTitle"
    messageName: "noticeMessage"

    Row {
        spacing: 11
        DSButton {
            objectName: "noticeRelaunch"
            text: root.relaunchInFlight ? "Waiting\u2026" : "Relaunch"
            style: DSButton.Ghost
            enabled: !root.relaunchInFlight
            tooltip: "Quit Ableton (it will ask about unsaved changes) and reopen the switched project"
            onClicked: root.relaunch()
        }
        DSButton {
            objectName: "noticeDismiss"
            text: "Dismiss"
            style: DSButton.Ghost
            onClicked: root.dismiss()
        }
    }
}
