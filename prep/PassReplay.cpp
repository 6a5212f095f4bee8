/*
 * Resets a PassReplay by move-assigning a default-constructed one, so every part returns to its
 * defaults.
 */
#include "prep/PassReplay.h"

namespace sk::prep {

void PassReplay::forget()
{
    *this = PassReplay{};
}

} // namespace sk::prep
