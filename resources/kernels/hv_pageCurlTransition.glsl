// Page curl: the source page rolls up over a cylinder of `radius` whose axis
// crosses the extent against the direction `angle`, uncovering the target.
// Under the roll the page's front is seen bent; over it, and where the turned
// part lies back flat, its back shows (the picture, faded towards white).
bool hv_curl_inside(vec2 p, vec4 e) {
    return p.x >= e.x && p.y >= e.y && p.x < e.x + e.z && p.y < e.y + e.w;
}

vec4 hv_curl_back(vec4 c) { return vec4(mix(c.rgb, vec3(c.a), 0.6), c.a); }

kernel vec4 hv_pageCurlTransition(sampler2D source, sampler2D target, vec4 extent, float t, float angle,
                                  float radius) {
    const float PI = 3.14159265;
    vec2 pos = hv_destCoord();
    vec2 dir = vec2(cos(angle), sin(angle));
    float a = dot(extent.xy, dir), b = dot(extent.xy + vec2(extent.z, 0.0), dir);
    float c = dot(extent.xy + vec2(0.0, extent.w), dir), d4 = dot(extent.xy + extent.zw, dir);
    float lo = min(min(a, b), min(c, d4)), hi = max(max(a, b), max(c, d4));
    float line = hi - t * (hi - lo + radius);
    float s = dot(pos, dir);
    float d = s - line;
    if (d < 0.0) {
        // The turned part lying back over the flat page.
        vec2 q = pos + dir * ((2.0 * line + PI * radius - s) - s);
        if (hv_curl_inside(q, extent)) return hv_curl_back(hv_sample(source, q));
        return hv_sample(source, pos);
    }
    if (d < radius) {
        float theta = asin(d / radius);
        vec2 back = pos + dir * (line + (PI - theta) * radius - s);
        if (hv_curl_inside(back, extent)) return hv_curl_back(hv_sample(source, back));
        vec2 front = pos + dir * (line + theta * radius - s);
        if (hv_curl_inside(front, extent)) {
            vec4 col = hv_sample(source, front);
            return vec4(col.rgb * (1.0 - 0.35 * d / radius), col.a);
        }
    }
    return hv_sample(target, pos);
}
