import QtQuick
import Tavrix.UI

// One of the interface's monochrome symbols, tinted.
Image {
    id: icon
    property string name
    property color color
    property int size: 12
    source: SymbolImages.url(name, color)
    sourceSize.width: size
    sourceSize.height: size
    width: size
    height: size
    Accessible.ignored: true
}
