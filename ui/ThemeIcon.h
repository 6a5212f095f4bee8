// The theme button's icon: a sun for LIGHT, a crescent moon for DARK.
#pragma once

#include <imgui.h>

namespace sk {

void drawThemeIcon(ImDrawList* list, ImVec2 centre, float radius, bool light, bool highlighted, float s);

} // namespace sk
