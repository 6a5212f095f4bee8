// Puts data on the X11 clipboard through xclip, as another program does, and
// takes it away again.
#pragma once

#include "ui/Clipboard.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sk::test {

class ClipboardOwner {
public:
    ClipboardOwner(const std::string& type, const std::string& data)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", type.c_str(), "-i",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        (void)!::write(fds[1], data.data(), data.size());
        ::close(fds[1]);
        // xclip owns the clipboard once it has read its input.
        for (int i = 0; i < 200; ++i) {
            auto clipboard = sk::X11Clipboard::open();
            if (clipboard && clipboard->hasOwner())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ClipboardOwner()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // The clipboard has no owner once xclip is gone.
        for (int i = 0; i < 200; ++i) {
            auto clipboard = sk::X11Clipboard::open();
            if (!clipboard || !clipboard->hasOwner())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

} // namespace sk::test
