// A stand-in for the desktop portal's file chooser on a private session bus: it
// records what it was asked and answers as a test tells it to.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sk::test {

// One private session bus for the whole test binary (the D-Bus library reads the
// session address once per process). Empty when no bus could be started.
const std::string& privateSessionBus();

class PortalStub {
public:
    enum class Behaviour {
        answer,   // responds with the given URI
        cancel,   // the user closes the dialog
        hold,     // keeps the dialog open until it is asked to close
        failOnce, // refuses the first call with an error, then answers
        fail,     // refuses every call with an error
    };

    struct Call {
        std::string method, parent, title, currentName, currentFolder, currentFilter;
        std::vector<std::string> filterNames;
        std::vector<std::string> firstFilterGlobs;
        bool modal = false;
    };

    PortalStub(Behaviour behaviour, std::string uri);
    ~PortalStub();
    PortalStub(const PortalStub&) = delete;
    PortalStub& operator=(const PortalStub&) = delete;

    bool ready() const { return ready_; }
    std::vector<Call> calls();
    bool closed() const { return closed_; }

private:
    void serve();

    Behaviour behaviour_;
    std::string uri_;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> ready_ {false};
    std::atomic<bool> closed_ {false};
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

} // namespace sk::test
