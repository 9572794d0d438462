// Chroma key. The key is decided on the picture before colour corrections
// (`plain`), so corrections never change what is keyed; the corrected picture
// is despilled and given the key's alpha.
float myChroma_round(vec2 pos, float width, float height, float zoom, float panX, float panY) {
    float edge = (height / 2.0 - width * 0.0078125) / width;
    float d = length(vec2(pos.x / width - panX, (pos.y / height - panY) * height / width)) * zoom;
    return clamp(1.0 - smoothstep(edge, edge + 0.00390625, d), 0.0, 1.0);
}

kernel vec4 myChroma(sample_t corrected, sample_t plain, sample_t declutter, vec4 keyColor, vec2 range,
                     float declutterFlag, float roundFlag, float width, float height, float zoom, float panX,
                     float panY) {
    vec3 p = hv_unpremultiply(plain).rgb;
    float cr = 0.439 * p.r - 0.368 * p.g - 0.071 * p.b;
    float cb = -0.148 * p.r - 0.291 * p.g + 0.439 * p.b;
    float d = distance(vec2(cr, cb), keyColor.yz);
    float mask = d < range.x ? 0.0 : (d < range.y ? (d - range.x) / (range.y - range.x) : 1.0);

    vec4 c = hv_unpremultiply(corrected);
    float a = (c.r + c.b) / 2.0;
    if (c.g > a && a > 0.01) {
        float k = min(c.g / a, 3.0);
        c.r *= k;
        c.b *= k;
    }
    float alpha = mask;
    if (declutterFlag > 0.5 && declutter.r > 0.5) alpha = 0.0;
    if (roundFlag > 0.5) alpha *= myChroma_round(hv_destCoord(), width, height, zoom, panX, panY);
    alpha *= c.a;
    return vec4(clamp(c.rgb, 0.0, 1.0) * alpha, alpha);
}
