#pragma once

#include "CompanionUI/Presentation/FileSharing.h"

namespace vellox::companion {

// The desktop's ways of handing a file on: the file manager through the desktop's URL handler,
// and the clipboard as a URI list that file managers paste as a copy.
class DesktopFileSharing : public FileSharing {
public:
    bool openContainingFolder(const std::filesystem::path& file) override;
    void copyFileToClipboard(const std::filesystem::path& file) override;
};

}  // namespace vellox::companion
