#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellox::companion {

// What the desktop offers for handing a saved file on: showing the folder that holds it, and
// putting the file on the clipboard so it can be pasted into a file manager, a mail or a chat.
// Lives on the main thread.
class FileSharing {
public:
    virtual ~FileSharing() = default;

    // False when no file manager could be asked to open the folder.
    virtual bool openContainingFolder(const std::filesystem::path& file) = 0;
    // The file as a URI list (text/uri-list) on the clipboard.
    virtual void copyFileToClipboard(const std::filesystem::path& file) = 0;
};

// Records what it was asked; `folderOpens` answers every folder request.
class RecordingFileSharing : public FileSharing {
public:
    std::vector<std::filesystem::path> openedFolders;
    std::vector<std::filesystem::path> copiedFiles;
    bool folderOpens = true;

    bool openContainingFolder(const std::filesystem::path& file) override {
        openedFolders.push_back(file);
        return folderOpens;
    }
    void copyFileToClipboard(const std::filesystem::path& file) override {
        copiedFiles.push_back(file);
    }
};

}  // namespace vellox::companion
