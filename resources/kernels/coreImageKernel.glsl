// Deinterlace: each line becomes the average of itself and the next line up;
// the first two lines, and lines with nothing above them, keep their colour.
// The result is opaque.
kernel vec4 coreImageKernel(sampler2D src) {
    vec2 dc = hv_destCoord();
    vec4 extent = hv_samplerExtent(src);
    vec4 own = hv_sample(src, dc);
    float y = dc.y - extent.y;
    if (y < 2.0 || y + 1.0 > extent.w) return vec4(own.rgb, 1.0);
    vec4 next = hv_sample(src, dc + vec2(0.0, 1.0));
    return vec4((own.rgb + next.rgb) * 0.5, 1.0);
}
