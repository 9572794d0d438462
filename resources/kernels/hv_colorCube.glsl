// Colour cube: the unpremultiplied colour looked up (trilinear) in a cube of
// `dimension` entries a side; the entry's alpha multiplies the pixel's.
kernel vec4 hv_colorCube(sample_t s, sampler3D cube, float dimension) {
    vec4 c = hv_unpremultiply(s);
    vec3 coord = clamp(c.rgb, 0.0, 1.0) * ((dimension - 1.0) / dimension) + 0.5 / dimension;
    vec4 entry = texture(cube, coord);
    return hv_premultiply(vec4(clamp(entry.rgb, 0.0, 1.0), clamp(entry.a, 0.0, 1.0) * c.a));
}
