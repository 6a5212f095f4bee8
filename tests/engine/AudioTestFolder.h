#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A scratch folder of one test, removed with everything in it when the test ends, with the small
// tools the file tests share: running sox or ffmpeg, and raw file contents.
class AudioTestFolder {
public:
    AudioTestFolder()
    {
        std::string base = ::testing::TempDir();
        if (base.empty() || base.back() != '/')
            base += '/';
        std::string pattern = base + "orva-files-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr)
            root_ = buf.data();
    }
    ~AudioTestFolder()
    {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    AudioTestFolder(const AudioTestFolder&) = delete;
    AudioTestFolder& operator=(const AudioTestFolder&) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    // Runs a shell command quietly; true when it exited with 0.
    static bool run(const std::string& command)
    {
        const std::string quiet = "( " + command + " ) >/dev/null 2>&1";
        return std::system(quiet.c_str()) == 0;
    }

    static std::vector<unsigned char> readBytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void writeBytes(const std::string& file, const std::vector<unsigned char>& bytes)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Interleaved 32-bit floats from a raw little-endian file.
    static std::vector<float> readRawFloats(const std::string& file)
    {
        const std::vector<unsigned char> bytes = readBytes(file);
        std::vector<float> v(bytes.size() / 4);
        for (size_t i = 0; i < v.size(); ++i) {
            uint32_t u = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8
                | uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
            std::memcpy(&v[i], &u, 4);
        }
        return v;
    }

private:
    std::string root_;
};
