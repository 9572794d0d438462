// Swipe: a band `width` wide crosses the extent in the direction `angle`;
// behind it the target, ahead of it the source, inside it a blend of the two
// tinted with `color` at `opacity`.
vec2 hv_swipe_span(vec4 extent, vec2 dir) {
    float a = dot(extent.xy, dir), b = dot(extent.xy + vec2(extent.z, 0.0), dir);
    float c = dot(extent.xy + vec2(0.0, extent.w), dir), d = dot(extent.xy + extent.zw, dir);
    return vec2(min(min(a, b), min(c, d)), max(max(a, b), max(c, d)));
}

kernel vec4 hv_swipeTransition(sample_t source, sample_t target, vec4 extent, vec4 color, float t, float angle,
                               float width, float opacity) {
    vec2 dir = vec2(cos(angle), sin(angle));
    vec2 span = hv_swipe_span(extent, dir);
    float e = span.x - width + t * (span.y - span.x + width);
    float k = clamp((dot(hv_destCoord(), dir) - e) / width, 0.0, 1.0);
    vec4 base = mix(target, source, k);
    float band = 1.0 - abs(2.0 * k - 1.0);
    return mix(base, color, clamp(opacity * band, 0.0, 1.0));
}
