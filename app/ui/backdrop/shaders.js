// The backdrop's shader sources. Every pass adds light; colours arrive as
// light energy. The thread map (the sheet, the eye's pinch, the rings' push)
// is shared by the sheet, the streaks and the sparks.
const map = `#version 300 es
precision highp float;
uniform vec2 uFrame;
uniform float uUnit;
uniform vec2 uEye;
uniform vec4 uShape;
uniform vec3 uLean;
uniform vec2 uParallax;
uniform float uTime;
uniform float uFlow;
uniform float uSpacing;
uniform vec2 uSpan;
uniform vec4 uRings[4];
uniform vec4 uRingMore[4];
uniform float uLight;
uniform float uPointScale;

float hash(float n) { return fract(sin(n * 127.1 + 311.7) * 43758.5453); }

float baseX(float k) {
  return k * uSpacing + (hash(k) - 0.5) * 0.7 * uSpacing + uParallax.x;
}

// x: where thread k (base bx) lies at height y; y: how gathered it is there;
// z: how much a ring lights it.
vec3 threadAt(float k, float bx, float y) {
  float reach = uShape.x;
  float pinch = uShape.y;
  float waist = uShape.z;
  float x = bx + 0.0035 * sin(y * 2.3 + uTime * 0.7 + k * 1.3) + 0.002 * sin(y * 5.1 - uTime * 0.4 + k * 0.7);
  float dx = x - uEye.x;
  float dy = y - uEye.y + uLean.y * dx;
  float g = exp(-(dy * dy) / (waist * waist));
  float width = reach * (0.55 + uLean.z);
  float h = exp(-(dx * dx) / (2.0 * width * width));
  float pull = pinch * g * h;
  x = uEye.x + dx * (1.0 - pull) + (uLean.x - 0.6 * reach) * (dy / waist) * g * h;
  float glow = 0.0;
  for (int i = 0; i < 4; i++) {
    vec4 r = uRings[i];
    if (r.w <= 0.0) continue;
    float fade = (1.0 - r.z / 1.9);
    fade *= fade;
    float d = length(vec2(x, y) - r.xy);
    float wave = d - 0.77 * r.z;
    float push = exp(-(wave * wave) / 0.0004) - 0.5 * exp(-((wave + 0.05) * (wave + 0.05)) / 0.0012);
    x += sign(x - r.x) * push * r.w * fade * 0.05;
    glow += abs(push) * r.w * fade;
  }
  return vec3(x, pull, glow);
}

vec2 toPx(vec2 world) { return uFrame * 0.5 - world * uUnit; }
vec4 toClip(vec2 px) { return vec4(px.x / uFrame.x * 2.0 - 1.0, 1.0 - px.y / uFrame.y * 2.0, 0.0, 1.0); }
`;

export const sheetVertex = `${map}
uniform vec3 uWarm;
uniform vec3 uCool;
uniform vec3 uWhite;
uniform vec3 uViolet;
uniform vec3 uDim;
uniform float uK0;
uniform float uStride;
uniform float uSegs;
uniform float uStrand;
uniform float uBright;
out float vAcross;
out vec3 vColour;
void main() {
  float k = uK0 + float(gl_InstanceID) * uStride;
  float seg = float(gl_VertexID / 2);
  float side = float(gl_VertexID % 2) * 2.0 - 1.0;
  float step = (uSpan.y - uSpan.x) / uSegs;
  float y = uSpan.x + step * seg;
  float bx = baseX(k) + uStrand * uParallax.x * 2.0;
  vec3 p = threadAt(k, bx, y);
  vec3 q = threadAt(k, bx, y + step * 0.5);
  vec2 sp = toPx(vec2(p.x, y));
  vec2 sq = toPx(vec2(q.x, y + step * 0.5));
  vec2 dir = normalize(sq - sp + vec2(0.0, 1e-5));
  vec2 across = vec2(-dir.y, dir.x);
  float fromEye = abs(y - uEye.y);
  float focus = smoothstep(0.015, 0.16, fromEye);
  float halfWidth = mix(0.7, 4.5, focus) * mix(1.0, 9.0, uStrand);
  float dash = 0.3 + 0.7 * smoothstep(0.35, 1.0, 0.5 + 0.5 * sin(y * 38.0 - uFlow * 30.0 + hash(k + 3.0) * 6.28));
  float bundle = 0.45 + 0.55 * smoothstep(-0.2, 0.8, sin(k * 0.19 + 2.0 * sin(k * 0.053)));
  float gathered = p.y;
  float light = dash * bundle * (0.16 + 2.6 * gathered * gathered) + p.z * 1.5;
  light *= uBright * mix(1.0, 0.05, uStrand);
  vec3 colour = mix(uDim, uWarm * vec3(1.0, 0.78, 0.55), bundle * 0.8);
  colour = mix(colour, uWhite, smoothstep(0.35, 0.9, gathered));
  colour = mix(colour, mix(uCool, uViolet, hash(k)), focus * 0.55 * (1.0 - gathered));
  // Energy spreads over the ribbon's width; parts with no light vanish.
  float energy = light / halfWidth;
  if (energy < 0.0015) halfWidth = 0.0;
  float reachOut = halfWidth * 2.2 + 0.6;
  vAcross = side * reachOut / max(halfWidth, 0.35);
  vColour = colour * energy * uLight;
  gl_Position = toClip(sp + across * side * reachOut);
}
`;

export const sheetFragment = `#version 300 es
precision highp float;
in float vAcross;
in vec3 vColour;
out vec4 outColour;
void main() {
  float a = exp(-vAcross * vAcross * 0.5);
  outColour = vec4(vColour * a, 0.0);
}
`;

// Short bright spindles drifting up the threads, crowded near the eye.
export const rivolVertex = `${map}
uniform vec3 uWarm;
uniform vec3 uWhite;
uniform vec3 uCool;
uniform float uEyeK;
uniform float uSpreadK;
out vec2 vAt;
out vec3 vColour;
void main() {
  float i = float(gl_InstanceID);
  float corner = float(gl_VertexID);
  vec2 c = vec2(mod(corner, 2.0) * 2.0 - 1.0, floor(corner / 2.0) * 2.0 - 1.0);
  float near = step(hash(i * 1.7), 0.78);
  float u1 = max(hash(i * 3.1), 1e-4);
  float u2 = hash(i * 5.3);
  float gauss = sqrt(-2.0 * log(u1)) * cos(6.2831 * u2);
  float k = floor(mix(uEyeK + (hash(i * 7.9) - 0.5) * uSpreadK * 9.0, uEyeK + gauss * uSpreadK, near) + 0.5);
  float speed = 0.5 + hash(i * 9.1);
  float t = fract(hash(i * 11.3) + uFlow * 0.9 * speed);
  float y = mix(uSpan.y, uSpan.x, t);
  float bx = baseX(k);
  vec3 p = threadAt(k, bx, y);
  vec3 q = threadAt(k, bx, y + 0.004);
  vec2 sp = toPx(vec2(p.x, y));
  vec2 dir = normalize(toPx(vec2(q.x, y + 0.004)) - sp + vec2(0.0, 1e-5));
  vec2 across = vec2(-dir.y, dir.x);
  float gathered = p.y;
  float len = 10.0 + 30.0 * hash(i * 13.7);
  float wide = mix(0.8, 3.2, gathered * gathered) * (0.6 + 0.8 * hash(i * 2.9));
  float focus = smoothstep(0.015, 0.16, abs(y - uEye.y));
  float light = (0.35 + 1.6 * gathered) * (0.3 + 0.7 * hash(i * 17.1)) * (1.0 - 0.6 * focus);
  vColour = mix(mix(uWarm, uWhite, gathered), uCool, focus * 0.8) * light * uLight;
  vAt = c;
  gl_Position = toClip(sp + dir * c.y * len + across * c.x * (wide * 2.0 + 1.0));
}
`;

export const rivolFragment = `#version 300 es
precision highp float;
in vec2 vAt;
in vec3 vColour;
out vec4 outColour;
void main() {
  float along = 1.0 - vAt.y * vAt.y;
  float a = along * along * exp(-vAt.x * vAt.x * 4.0);
  outColour = vec4(vColour * a, 0.0);
}
`;

export const dustVertex = `${map}
uniform vec3 uDust;
uniform float uCluster;
out vec3 vColour;
void main() {
  float i = float(gl_VertexID);
  vec2 half_ = uFrame * 0.5 / uUnit;
  vec2 at;
  if (i < uCluster) {
    float a = hash(i * 1.3) * 6.2831;
    float r = uShape.x * sqrt(hash(i * 2.1)) * 0.8;
    at = uEye + vec2(cos(a), sin(a) * 0.7) * r;
  } else {
    at = (vec2(hash(i * 3.7), hash(i * 4.9)) * 2.0 - 1.0) * (half_ + 0.02);
  }
  float rise = uFlow * (0.04 + 0.06 * hash(i * 6.1));
  at.y = mod(at.y + rise + half_.y + 0.02, 2.0 * (half_.y + 0.02)) - half_.y - 0.02;
  float twinkle = 0.5 + 0.5 * sin(uTime * (2.0 + 3.0 * hash(i * 7.7)) + hash(i) * 40.0);
  float size = 1.0 + 1.8 * hash(i * 8.3);
  vColour = uDust * twinkle * (0.05 + 0.15 * hash(i * 9.9)) * uLight;
  gl_PointSize = size * uPointScale;
  gl_Position = toClip(toPx(at));
}
`;

export const pointFragment = `#version 300 es
precision highp float;
in vec3 vColour;
out vec4 outColour;
void main() {
  vec2 d = gl_PointCoord * 2.0 - 1.0;
  float a = max(0.0, 1.0 - dot(d, d));
  outColour = vec4(vColour * a * a, 0.0);
}
`;

// 360 sparks per ring along the thread under the press, flying up or down.
export const sparkVertex = `${map}
uniform vec3 uWhite;
uniform vec3 uWarm;
out vec3 vColour;
void main() {
  int ring = gl_VertexID / 360;
  float j = float(gl_VertexID % 360);
  vec4 r = uRings[ring];
  vec4 more = uRingMore[ring];
  float seed = more.y * 17.0 + j;
  float life = 1.0 + 0.65 * hash(seed * 1.9);
  if (r.w <= 0.0 || r.z >= life) { gl_Position = vec4(2.0, 2.0, 0.0, 1.0); gl_PointSize = 0.0; vColour = vec3(0.0); return; }
  float dir = mod(j, 2.0) * 2.0 - 1.0;
  float speed = 0.12 + 0.5 * hash(seed * 3.3);
  float travelled = speed * (1.0 - exp(-r.z * 2.6)) / 2.6;
  float y = r.y + dir * travelled;
  vec3 p = threadAt(more.x, more.z, y);
  float jitter = (hash(seed * 5.1) - 0.5) * 0.006 * r.z;
  float fade = 1.0 - r.z / life;
  vColour = mix(uWarm, uWhite, hash(seed * 7.3)) * fade * fade * (0.4 + 0.8 * hash(seed)) * uLight;
  gl_PointSize = (1.2 + 1.6 * hash(seed * 9.7)) * uPointScale;
  gl_Position = toClip(toPx(vec2(p.x + jitter, y)));
}
`;

// A triangle over the whole target.
export const fullVertex = `#version 300 es
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
`;

// Haze where the threads pack densest, and the rings' glow (the soft layer).
export const hazeFragment = `${map}
in vec2 vUv;
uniform vec3 uHaze;
uniform vec3 uWarm;
out vec4 outColour;
void main() {
  vec2 px = vec2(vUv.x, 1.0 - vUv.y) * uFrame;
  vec2 world = (uFrame * 0.5 - px) / uUnit;
  vec2 d = world - uEye;
  float reach = uShape.x;
  float dense = uShape.y * exp(-(d.x * d.x) / (0.18 * reach * reach) - (d.y * d.y) / (0.8 * uShape.z * uShape.z));
  vec3 light = uHaze * dense * 0.9 + uHaze * 0.05 * exp(-dot(d, d) / (reach * reach * 2.0));
  for (int i = 0; i < 4; i++) {
    vec4 r = uRings[i];
    if (r.w <= 0.0) continue;
    float fade = (1.0 - r.z / 1.9);
    fade *= fade;
    float wave = length(world - r.xy) - 0.77 * r.z;
    light += uWarm * r.w * fade * exp(-(wave * wave) / 0.002) * 1.2;
  }
  outColour = vec4(light * uLight, 0.0);
}
`;

export const downFragment = `#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uSource;
uniform vec2 uTexel;
out vec4 outColour;
vec3 safe(vec3 c) { return (any(isnan(c)) || any(isinf(c))) ? vec3(0.0) : c; }
void main() {
  vec3 c = safe(texture(uSource, vUv + uTexel * vec2(-1.0, -1.0)).rgb)
         + safe(texture(uSource, vUv + uTexel * vec2(1.0, -1.0)).rgb)
         + safe(texture(uSource, vUv + uTexel * vec2(-1.0, 1.0)).rgb)
         + safe(texture(uSource, vUv + uTexel * vec2(1.0, 1.0)).rgb);
  outColour = vec4(c * 0.25, 1.0);
}
`;

// An 11-tap blur across or down; what is not a number becomes black first.
export const blurFragment = `#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uSource;
uniform vec2 uStep;
out vec4 outColour;
vec3 safe(vec3 c) { return (any(isnan(c)) || any(isinf(c))) ? vec3(0.0) : c; }
void main() {
  float w[6] = float[6](0.1974, 0.1747, 0.1210, 0.0656, 0.0278, 0.0092);
  vec3 c = safe(texture(uSource, vUv).rgb) * w[0];
  for (int i = 1; i < 6; i++) {
    c += safe(texture(uSource, vUv + uStep * float(i)).rgb) * w[i];
    c += safe(texture(uSource, vUv - uStep * float(i)).rgb) * w[i];
  }
  outColour = vec4(c, 1.0);
}
`;

export const compositeFragment = `#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uScene;
uniform sampler2D uBloomA;
uniform sampler2D uBloomB;
uniform sampler2D uSoft;
uniform vec3 uBackground;
uniform float uGain;
out vec4 outColour;
void main() {
  vec3 scene = texture(uScene, vUv).rgb;
  vec3 bloom = 0.5 * (texture(uBloomA, vUv).rgb + texture(uBloomB, vUv).rgb);
  vec3 light = (scene * 0.55 + bloom * 0.45 + texture(uSoft, vUv).rgb) * uGain;
  light = max(light, vec3(0.0));
  vec3 colour = uBackground + (1.0 - uBackground) * (1.0 - exp(-light));
  float r = length(vUv - 0.5) * 1.4142;
  colour *= 1.0 - 0.1 * smoothstep(0.35, 1.0, r);
  outColour = vec4(colour, 1.0);
}
`;
