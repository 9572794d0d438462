// One direction of a Gaussian blur with standard deviation sigma, taps out to
// three sigma; weights by the incremental Gaussian, normalised.
kernel vec4 hv_gaussianBlur(sampler2D src, vec2 direction, float sigma) {
    vec2 dc = hv_destCoord();
    int reach = int(ceil(3.0 * sigma));
    vec3 g;
    g.x = 1.0;
    g.y = exp(-0.5 / (sigma * sigma));
    g.z = g.y * g.y;
    vec4 sum = hv_sample(src, dc) * g.x;
    float total = g.x;
    for (int i = 1; i <= reach; ++i) {
        g.xy *= g.yz;
        sum += (hv_sample(src, dc + direction * float(i)) + hv_sample(src, dc - direction * float(i))) * g.x;
        total += 2.0 * g.x;
    }
    return sum / total;
}
