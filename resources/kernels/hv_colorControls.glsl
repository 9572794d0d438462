// Saturation (mix with the BT.709 luma), then brightness (added), then
// contrast (around mid grey), on unpremultiplied colour.
kernel vec4 hv_colorControls(sample_t s, float saturation, float brightness, float contrast) {
    vec4 c = hv_unpremultiply(s);
    float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    c.rgb = mix(vec3(luma), c.rgb, saturation);
    c.rgb += brightness;
    c.rgb = (c.rgb - 0.5) * contrast + 0.5;
    c.rgb = clamp(c.rgb, 0.0, 1.0);
    return hv_premultiply(c);
}
