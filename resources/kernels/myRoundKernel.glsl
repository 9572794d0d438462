// Circular mask of a round picture-in-picture. The circle is centred on the
// pan centre, its radius is half the picture's height less 1/128 of its width
// (divided by the zoom), and its edge is softened over 1/256 of the width.
float myRoundKernel_opacity(vec2 pos, float width, float height, float zoom, float panX, float panY) {
    float edge = (height / 2.0 - width * 0.0078125) / width;
    float d = length(vec2(pos.x / width - panX, (pos.y / height - panY) * height / width)) * zoom;
    return clamp(1.0 - smoothstep(edge, edge + 0.00390625, d), 0.0, 1.0);
}

kernel vec4 myRoundKernel(sample_t s, float width, float height, float zoom, float panX, float panY) {
    return s * myRoundKernel_opacity(hv_destCoord(), width, height, zoom, panX, panY);
}
