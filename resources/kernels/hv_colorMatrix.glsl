// Colour matrix on unpremultiplied colour: each output channel is the dot
// product of the colour with its row, plus the bias.
kernel vec4 hv_colorMatrix(sample_t s, vec4 r, vec4 g, vec4 b, vec4 a, vec4 bias) {
    vec4 c = hv_unpremultiply(s);
    vec4 o = vec4(dot(c, r), dot(c, g), dot(c, b), dot(c, a)) + bias;
    return hv_premultiply(clamp(o, 0.0, 1.0));
}
