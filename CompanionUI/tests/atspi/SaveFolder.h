#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vellox::testsupport {

// A folder of three files for the save dialog to list (one.json, two.json, three.json), removed
// when this goes.
struct SaveFolder {
    std::filesystem::path path;
    SaveFolder() {
        char made[] = "/tmp/vellox-save-XXXXXX";
        if (mkdtemp(made)) path = made;
        for (const char* file : {"one.json", "two.json", "three.json"})
            std::ofstream(path / file) << "{}";
    }
    ~SaveFolder() { std::filesystem::remove_all(path); }
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;
};

}  // namespace vellox::testsupport
