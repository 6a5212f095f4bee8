#include "master/FileEngine.h"

namespace sk::master {

FileEngine::~FileEngine()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitRequest = 1;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

} // namespace sk::master
