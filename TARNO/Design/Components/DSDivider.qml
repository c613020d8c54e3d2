import QtQuick
import TARNO

// A 1-pt rule across the width it is given.
Rectangle {
    implicitHeight: 1
    height: 1
    color: DS.color.line
}
