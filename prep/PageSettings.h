// The six values of the DAZA page; amounts use 1.0 for the standard strength.
#pragma once

namespace sk::prep {

struct PageSettings {
    float cleanUp = 1.0f;
    float level = 1.0f;
    float deEss = 1.0f;
    float deMud = 1.0f;
    float targetLufs = -18.0f;
    float deBreath = 0.75f;

    bool operator==(const PageSettings&) const = default;
};

} // namespace sk::prep
