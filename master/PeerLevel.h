// One measurement of a vocal instance inside a heard song.
#pragma once

namespace sk::master {

struct Entry;

struct PeerLevel {
    const Entry* peer = nullptr; // a key only, never followed
    float levelDb = 0.0f;        // the peer's signal gain inside the song
    float publishedLevel = -70.0f;
    bool flag = false;
};

} // namespace sk::master
