// Cross zoom: both pictures are blurred along lines towards the extent's
// centre, strongest half-way, while the source gives way to the target.
kernel vec4 hv_crossZoomTransition(sampler2D source, sampler2D target, vec4 extent, float t, float strength) {
    vec2 pos = hv_destCoord();
    vec2 centre = extent.xy + extent.zw * 0.5;
    float amount = strength * sin(t * 3.14159265);
    float m = smoothstep(0.3, 0.7, t);
    vec2 toCentre = (centre - pos) * amount;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 12; ++i) {
        vec2 q = pos + toCentre * (float(i) / 11.0);
        sum += mix(hv_sample(source, q), hv_sample(target, q), m);
    }
    return sum / 12.0;
}
