// Per-channel gains (white balance: temperature and tint).
kernel vec4 hv_channelGains(sample_t s, vec3 gains) {
    return vec4(s.rgb * gains, s.a);
}
