/*
 * Draws the theme toggle's glyph into a draw list. LIGHT is a disc with eight rays at 45° steps.
 * DARK is a full disc partly covered by a second disc in the panel colour, offset up and right,
 * which leaves a crescent.
 */
#include "ui/ThemeIcon.h"

#include "ui/Palette.h"

#include <cmath>

namespace sk {

void drawThemeIcon(ImDrawList* list, ImVec2 c, float r, bool light, bool highlighted, float s)
{
    const Palette& pal = palette();
    const ImU32 colour = toU32(highlighted ? pal.text : pal.textDim);
    if (light) {
        // The sun's core has radius 0.55 r. Its rays run from 0.82 r to 1.18 r, so they stand
        // clear of the core and reach slightly past r.
        list->AddCircleFilled(c, 0.55f * r, colour, 24);
        for (int i = 0; i < 8; ++i) {
            const float angle = static_cast<float>(i) * 3.14159265f / 4.0f;
            const ImVec2 u(std::cos(angle), std::sin(angle));
            list->AddLine(ImVec2(c.x + 0.82f * r * u.x, c.y + 0.82f * r * u.y),
                          ImVec2(c.x + 1.18f * r * u.x, c.y + 1.18f * r * u.y), colour, 1.3f * s);
        }
        return;
    }
    list->AddCircleFilled(c, r, colour, 32);
    // The cover takes the highlighted button's background so the crescent's cut-out blends with
    // the hovered button.
    const ImVec4 cover = highlighted ? mix(pal.panelRaised, pal.line, 0.45f) : pal.panelRaised;
    list->AddCircleFilled(ImVec2(c.x + 0.48f * r, c.y - 0.36f * r), 0.86f * r, toU32(cover), 32);
}

} // namespace sk
