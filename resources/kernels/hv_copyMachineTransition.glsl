// Copy machine: a bar of light `width` wide sweeps across the extent in the
// direction `angle`; behind it the target, ahead of it the source; the light
// (`color`, `opacity`) is brightest at the bar's middle.
vec2 hv_copy_span(vec4 extent, vec2 dir) {
    float a = dot(extent.xy, dir), b = dot(extent.xy + vec2(extent.z, 0.0), dir);
    float c = dot(extent.xy + vec2(0.0, extent.w), dir), d = dot(extent.xy + extent.zw, dir);
    return vec2(min(min(a, b), min(c, d)), max(max(a, b), max(c, d)));
}

kernel vec4 hv_copyMachineTransition(sample_t source, sample_t target, vec4 extent, vec4 color, float t, float angle,
                                     float width, float opacity) {
    vec2 dir = vec2(cos(angle), sin(angle));
    vec2 span = hv_copy_span(extent, dir);
    float e = span.x - width + t * (span.y - span.x + width);
    float k = (dot(hv_destCoord(), dir) - e) / width;
    vec4 base = k < 0.5 ? target : source;
    float light = 1.0 - abs(2.0 * clamp(k, 0.0, 1.0) - 1.0);
    return mix(base, color, clamp(opacity * light, 0.0, 1.0));
}
