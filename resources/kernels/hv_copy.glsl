// Reads its input where it stands (filtered); used to keep a reduced picture small.
kernel vec4 hv_copy(sampler2D src) {
    return hv_sample(src, hv_destCoord());
}
