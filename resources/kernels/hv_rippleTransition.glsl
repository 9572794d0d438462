// Ripple: a ring `width` wide spreads from `center`; inside it the target,
// outside it the source; within the ring the target is refracted outwards by
// up to `scale` pixels.
kernel vec4 hv_rippleTransition(sampler2D source, sampler2D target, vec2 center, vec4 extent, float t, float width,
                                float scale) {
    vec2 pos = hv_destCoord();
    vec2 lo = extent.xy - center, hi = extent.xy + extent.zw - center;
    float reach = length(max(abs(lo), abs(hi)));
    float r = t * (reach + width);
    float d = distance(pos, center);
    if (d >= r) return hv_sample(source, pos);
    if (d <= r - width) return hv_sample(target, pos);
    float k = (r - d) / width;
    vec2 dir = (pos - center) / max(d, 1e-3);
    return hv_sample(target, pos - dir * (scale * sin(k * 3.14159265) * (1.0 - k)));
}
