// WebGL2 helpers of the backdrop's renderer: a shader program that sets its
// uniforms only when they change, colour render targets, and the GPU timer
// that measures one drawing at a time.

export class Program {
  constructor(gl, vertex, fragment) {
    this.gl = gl;
    const make = (type, source) => {
      const shader = gl.createShader(type);
      if (!shader) throw new Error("could not create a shader");
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
        const log = gl.getShaderInfoLog(shader);
        gl.deleteShader(shader);
        throw new Error(`shader did not compile: ${log}`);
      }
      return shader;
    };
    const vs = make(gl.VERTEX_SHADER, vertex);
    const fs = make(gl.FRAGMENT_SHADER, fragment);
    const program = gl.createProgram();
    if (!program) throw new Error("could not create a program");
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost()) {
      const log = gl.getProgramInfoLog(program);
      gl.deleteProgram(program);
      throw new Error(`program did not link: ${log}`);
    }
    this.program = program;
    this.locations = new Map();
    this.last = new Map();
  }
  use() {
    this.gl.useProgram(this.program);
    return this;
  }
  // Sets a uniform (floats, 1 to 4, or a vec4 array) only when it changes.
  set(name, ...values) {
    const flat = values.length === 1 && typeof values[0] !== "number" ? Array.from(values[0]) : values;
    const last = this.last.get(name);
    if (last && last.length === flat.length && last.every((v, i) => v === flat[i])) return this;
    this.last.set(name, flat);
    let at = this.locations.get(name);
    if (at === undefined) {
      at = this.gl.getUniformLocation(this.program, name);
      this.locations.set(name, at);
    }
    if (at == null) return this;
    const gl = this.gl;
    if (name === "uRings[0]" || name === "uRingMore[0]") gl.uniform4fv(at, flat);
    else if (name === "uSource" || name === "uScene" || name === "uBloomA" || name === "uBloomB" || name === "uSoft") gl.uniform1i(at, flat[0]);
    else [null, gl.uniform1f, gl.uniform2f, gl.uniform3f, gl.uniform4f][flat.length].call(gl, at, ...flat);
    return this;
  }
  delete() {
    this.gl.deleteProgram(this.program);
  }
}

// A texture with its framebuffer in one of three formats ("packed" float,
// "half" float, "byte"), or null when the context cannot render to it.
export function makeTarget(gl, width, height, format) {
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  const [internal, type, kind] = format === "packed" ? [gl.R11F_G11F_B10F, gl.HALF_FLOAT, gl.RGB] : format === "half" ? [gl.RGBA16F, gl.HALF_FLOAT, gl.RGBA] : [gl.RGBA8, gl.UNSIGNED_BYTE, gl.RGBA];
  gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, kind, type, null);
  for (const [p, v] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR], [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, p, v);
  const framebuffer = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  const complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  if (!complete) {
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
    return null;
  }
  return { texture, framebuffer, width, height };
}

export function deleteTarget(gl, target) {
  gl.deleteFramebuffer(target.framebuffer);
  gl.deleteTexture(target.texture);
}

// The GPU time of a drawing, where the context has a timer: one query in
// flight at a time; a drawing begun while one is still unread goes untimed.
export class FrameTimer {
  static make(gl) {
    const ext = gl.getExtension("EXT_disjoint_timer_query_webgl2");
    return ext ? new FrameTimer(gl, ext) : null;
  }
  constructor(gl, ext) {
    this.gl = gl;
    this.ext = ext;
    this.query = null;
    this.timing = null;
  }
  begin() {
    this.timing = this.query ? null : this.gl.createQuery();
    if (this.timing) this.gl.beginQuery(this.ext.TIME_ELAPSED_EXT, this.timing);
  }
  end() {
    if (!this.timing) return;
    this.gl.endQuery(this.ext.TIME_ELAPSED_EXT);
    this.query = this.timing;
    this.timing = null;
  }
  // The last timed drawing's milliseconds once its result is in; null while
  // it is not, or when the GPU was disjoint meanwhile (the result is void).
  read() {
    const gl = this.gl;
    const q = this.query;
    if (!q || !gl.getQueryParameter(q, gl.QUERY_RESULT_AVAILABLE)) return null;
    const disjoint = gl.getParameter(this.ext.GPU_DISJOINT_EXT);
    const ns = gl.getQueryParameter(q, gl.QUERY_RESULT);
    gl.deleteQuery(q);
    this.query = null;
    return disjoint ? null : ns / 1e6;
  }
}
