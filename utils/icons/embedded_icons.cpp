/*
 * Finds an icon by scanning the embedded table and decodes its base64 text through image and
 * pixmap.
 */
#include "utils/icons/embedded_icons.h"

#include "utils/icons/embedded_icons_data.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>

namespace strataview {

namespace {

QIcon iconFromBase64(const char* base64) {
    return QIcon(QPixmap::fromImage(QImage::fromData(QByteArray::fromBase64(QByteArray(base64)))));
}

}  // namespace

QIcon embeddedIcon(const QString& name) {
    for (const icon_data::EmbeddedIconData& entry : icon_data::kEmbeddedIcons) {
        // The first matching entry wins; later duplicates would never be reached.
        if (name == QLatin1String(entry.name))
            return iconFromBase64(entry.base64);
    }
    return QIcon();
}

}  // namespace strataview
