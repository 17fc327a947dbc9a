#pragma once
// The artwork of the built-in icons, drawn with QPainter. Each entry paints one
// named picture on a transparent image of its own size.

#include <QImage>
#include <QString>

#include <vector>

struct IconArtwork {
    QString name;
    QImage image;
};

// Every built-in icon, in the order of the program's icon table.
// Needs a QGuiApplication for the lettering.
std::vector<IconArtwork> drawAllIcons();
