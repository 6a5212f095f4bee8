/*
 * Returns a monotonic time in seconds, counted by the steady clock from its own epoch.
 */
#include "ui/ImGuiWidget.h"

#include <chrono>

START_NAMESPACE_DGL

namespace imguiwidget {

double monotonicSeconds() noexcept
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace imguiwidget

END_NAMESPACE_DGL
