// A private folder of real files for the file-intake tests, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace sk::test {

class TempFiles {
public:
    TempFiles()
    {
        char pattern[] = "/tmp/orva-files-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root_ = made != nullptr ? made : "/tmp";
    }
    ~TempFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // Creates a small file (a few bytes are enough: only its kind is looked at).
    std::string file(const std::string& name)
    {
        const std::string path = root_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "RIFF";
        return path;
    }
    std::string folder(const std::string& name)
    {
        const std::string path = root_ + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The file: URI of a path, with everything but unreserved bytes and '/' escaped.
inline std::string fileUri(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

} // namespace sk::test
