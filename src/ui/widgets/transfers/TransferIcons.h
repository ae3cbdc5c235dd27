#pragma once
// The images of the transfer lists, drawn in code like the kit's named
// images: pause, play and start, stop, retry, delete and close, the upload
// and download arrows, open and the tool-bar glyphs. File icons
// ("list_icon_folder", "file_icon_...") are the space lists' own, and a name
// neither knows gets the kit's neutral mark.
//
// Threading: GUI thread.

#include <QPixmap>
#include <QString>

namespace TransferIcons {

QPixmap image(const QString &name, const QSize &size);

}  // namespace TransferIcons
