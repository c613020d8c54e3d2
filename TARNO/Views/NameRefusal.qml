import QtQuick
import TARNO

// Why a typed name was refused, said under its field; nothing while there is
// no refusal.
Text {
    objectName: "nameRefusal"
    visible: text.length > 0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: DS.text.caption
    color: DS.color.danger
}
