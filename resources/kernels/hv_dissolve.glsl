// Dissolve: the source faded into the target as time goes from 0 to 1.
kernel vec4 hv_dissolve(sample_t source, sample_t target, float t) {
    return mix(source, target, t);
}
