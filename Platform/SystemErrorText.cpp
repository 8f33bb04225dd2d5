/*
 * Turns an errno value into a short phrase: fixed wording for common file errors, otherwise the C
 * library's description with its first letter lowered so that it reads on inside a longer message.
 */
#include "Platform/SystemErrorText.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vellox::platform {

std::string systemErrorText(int error) {
    switch (error) {
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the file system is read-only";
    case EACCES: return "permission denied";
    case EPERM: return "not permitted";
    case EIO: return "the disk reported an input/output error";
    case EBADMSG: return "the file is damaged";
    case ENOENT: return "no such file or folder";
    case EEXIST: return "it exists already";
    case EFBIG: return "the file is too large";
    case ENAMETOOLONG: return "the name is too long";
    case ELOOP: return "it is a symbolic link";
    case ENOTDIR: return "a part of the path is not a folder";
    default: break;
    }
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    // Only the first character changes: "Invalid argument" becomes "invalid argument". The cast to
    // unsigned char matters because tolower is undefined for negative values other than EOF.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace vellox::platform
