// The insert through which the vocal chain runs an effects rack.
#pragma once

namespace sk {

class ChainInsert {
public:
    virtual ~ChainInsert() = default;

    // Whether any module of the insert has work to do.
    virtual bool isActive() const = 0;
    // Clears the running state of every module.
    virtual void reset() = 0;
};

} // namespace sk
