// The average of the factor x factor block of the input under each output
// pixel (factor a power of two, at least 2), with filtered taps that each
// cover 2 x 2 input pixels.
kernel vec4 hv_downsample(sampler2D src, float factor) {
    vec2 centre = hv_destCoord() * factor;
    int taps = int(factor * 0.5 + 0.5);
    float offset = 0.5 * float(taps - 1);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < taps; ++j) {
        for (int i = 0; i < taps; ++i) {
            sum += hv_sample(src, centre + (vec2(float(i), float(j)) - offset) * 2.0);
        }
    }
    return sum / float(taps * taps);
}
