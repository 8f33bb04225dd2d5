/*
 * Hands a file on through Qt: the folder holding it goes to the desktop's URL handler, and the
 * file itself goes to the clipboard as a URL, so nothing here reads its contents.
 */
#include "CompanionUI/DesktopFileSharing.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace vellox::companion {

bool DesktopFileSharing::openContainingFolder(const std::filesystem::path& file) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

void DesktopFileSharing::copyFileToClipboard(const std::filesystem::path& file) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    auto* data = new QMimeData;
    data->setUrls({url});
    // File managers of the GNOME family read their own list, which names the action.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray("copy\n") + url.toEncoded());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace vellox::companion
