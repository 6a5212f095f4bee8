#include "engine/io/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sk {

namespace {

constexpr size_t kReadLimit = 16777216;
constexpr size_t kReadBlock = 8192;

std::atomic<uint32_t> tempFileCounter{0};

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string nonEmptyEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

} // namespace

bool readWholeFile(const std::string& pathUtf8, std::string& out)
{
    out.clear();
    if (pathUtf8.empty())
        return false;
    // Non-blocking open and a regular-file check: a FIFO planted under a settings or chain name
    // must not hang the thread that reads it.
    const int fd = ::open(pathUtf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char block[kReadBlock];
    bool ok = true;
    while (out.size() < kReadLimit) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Half a file read as if it were the whole one would lose settings or chain values.
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        out.clear();
    return ok;
}

bool createFolders(const std::string& pathUtf8)
{
    if (pathUtf8.empty())
        return false;
    if (isFolder(pathUtf8))
        return true;
    const size_t sep = pathUtf8.rfind('/');
    if (sep != std::string::npos && sep > 0) {
        const std::string parent = pathUtf8.substr(0, sep);
        if (!isFolder(parent))
            createFolders(parent);
    }
    if (::mkdir(pathUtf8.c_str(), 0777) == 0)
        return true;
    return isFolder(pathUtf8);
}

bool atomicReplaceFile(const std::string& targetUtf8, const std::string& data)
{
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const unsigned n = tempFileCounter.fetch_add(1);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", pid, n);
    const std::string temp = targetUtf8 + suffix;

    // A fresh file only: never write through a link that someone planted under the temporary name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data.data(), data.size());
    // On disk before the rename, so that a crash cannot leave an empty file under the target name.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), targetUtf8.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

std::string dataFolder()
{
    std::string dir = nonEmptyEnv("ORVA_DATA_DIR");
    if (!dir.empty())
        return dir;
    dir = nonEmptyEnv("XDG_DATA_HOME");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (!dir.empty() && dir[0] == '/')
        return dir + "/ORVA";
    std::string home = nonEmptyEnv("HOME");
    if (home.empty()) {
        passwd pw {};
        passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr
            && pw.pw_dir != nullptr)
            home = pw.pw_dir;
    }
    if (home.empty())
        return "ORVA";
    return home + "/.local/share/ORVA";
}

} // namespace sk
