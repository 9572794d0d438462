#pragma once
// What the bandwidth monitor asks of the output engine: its stream data rates and
// the two ways to adapt the stream to the connection. The output engine
// implements it.

namespace hv {

class BandwidthControlledEngine {
public:
    virtual ~BandwidthControlledEngine() = default;
    // Current stream data rate, video plus audio, bytes per second.
    virtual int streamDataRate() = 0;
    // The preset stream data rate, video plus audio, bytes per second.
    virtual int targetStreamDataRate() = 0;
    // Multiplies the stream data rate by `factor` and retunes the running encoder.
    virtual void setDataRateForStream(double factor) = 0;
    // Replaces the H.264 encoder at the next frame.
    virtual void makeNewEncoder() = 0;
};

}  // namespace hv
