// Gamma: each colour channel (unpremultiplied) raised to `power`, keeping its sign.
kernel vec4 hv_gammaAdjust(sample_t s, float power) {
    vec4 c = hv_unpremultiply(s);
    c.rgb = sign(c.rgb) * pow(abs(c.rgb), vec3(power));
    return hv_premultiply(c);
}
