// Exposure: colour times 2^EV (the factor is given).
kernel vec4 hv_exposureAdjust(sample_t s, float factor) {
    return vec4(s.rgb * factor, s.a);
}
