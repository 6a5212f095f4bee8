// Notices a preview that plays without moving: the time of the first frame in which
// the player's position stood still while playing, -1 while it moves or is stopped.
#pragma once

namespace sk {

struct PlaybackStall {
    double start = -1.0;
    double lastPosition = -1.0;

    // Once per frame with the player's flag and position and the frame's time.
    void update(bool playing, double position, double now) noexcept
    {
        if (playing && position == lastPosition) {
            if (start < 0.0)
                start = now;
        } else {
            start = -1.0;
        }
        lastPosition = position;
    }
};

} // namespace sk
