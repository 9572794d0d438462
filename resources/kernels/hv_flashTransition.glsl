// Flash transition. During the first half of the time a flash of `color`
// grows from `center` with rays (striations) until it fills the extent; in the
// second half the flash holds until `fadeThreshold` of that half has passed,
// then fades into the target. Striation contrast 0 gives a round flash.
float hv_flash_reach(vec2 centre, vec4 extent) {
    vec2 lo = extent.xy - centre, hi = extent.xy + extent.zw - centre;
    vec2 far = max(abs(lo), abs(hi));
    return max(length(far), 1.0);
}

kernel vec4 hv_flashTransition(sample_t source, sample_t target, vec2 center, vec4 extent, vec4 color, float t,
                               float maxStriationRadius, float striationStrength, float striationContrast,
                               float fadeThreshold) {
    if (t < 0.5) {
        vec2 v = hv_destCoord() - center;
        float d = length(v) / hv_flash_reach(center, extent);
        float angle = atan(v.y, v.x);
        float pattern = pow(0.5 + 0.5 * sin(angle * 12.0 + 2.0 * sin(angle * 5.0)), 1.0 + 4.0 * striationContrast);
        float rays = mix(0.0, pattern, clamp(striationContrast, 0.0, 1.0));
        float grow = t * 2.0;
        float reach = grow * 1.5 * (1.0 + striationStrength * maxStriationRadius * 0.25 * rays * (1.0 - grow));
        float flash = clamp((reach - d) / max(0.3 * reach, 1e-4), 0.0, 1.0);
        return mix(source, color, flash);
    }
    float u = (t - 0.5) * 2.0;
    float threshold = clamp(fadeThreshold, 0.0, 0.99);
    float fade = clamp((u - threshold) / (1.0 - threshold), 0.0, 1.0);
    return mix(color, target, fade);
}
