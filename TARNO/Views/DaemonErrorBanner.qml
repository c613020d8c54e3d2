import QtQuick
import TARNO

// A band with a warning, a title, a message and one button.
BannerFrame {
    id: root
    property string actionTitle: ""
    signal action()

    symbol: "exclamationmark.triangle"

    DSButton {
        objectName: "bannerAction"
        text: root.actionTitle
        style: DSButton.Ghost
        onClicked: root.action()
    }
}
