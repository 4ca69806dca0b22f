// A tiny software canvas for drawing tests that need pixels: fillRect with exact area coverage
// (as an antialiasing rasteriser gives), scale-and-translate transforms, rectangular clips,
// save/restore and drawImage copies between such canvases. Paths and strokes are ignored.
interface State {
  a: number;
  d: number;
  e: number;
  f: number;
  fillStyle: string;
  globalAlpha: number;
  clip: [number, number, number, number] | null;
}

function parseColour(text: string): [number, number, number, number] {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})?$/i.exec(text);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), hex[4] ? parseInt(hex[4], 16) / 255 : 1];
  const rgba = /^rgba?\(([^)]*)\)$/.exec(text);
  if (rgba) {
    const [r, g, b, a] = rgba[1].split(',').map(Number);
    return [r, g, b, a ?? 1];
  }
  throw new Error(`colour ${text}`);
}

export class RasterContext {
  readonly pixels: Float64Array;
  private state: State = { a: 1, d: 1, e: 0, f: 0, fillStyle: '#000000', globalAlpha: 1, clip: null };
  private stack: State[] = [];
  private pendingRect: [number, number, number, number] | null = null;
  font = '';
  textAlign = 'left';
  strokeStyle = '';
  lineWidth = 1;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    this.pixels = new Float64Array(width * height * 3);
  }

  get canvas() {
    return this;
  }
  get fillStyle() {
    return this.state.fillStyle;
  }
  set fillStyle(value: string) {
    this.state.fillStyle = value;
  }
  get globalAlpha() {
    return this.state.globalAlpha;
  }
  set globalAlpha(value: number) {
    this.state.globalAlpha = value;
  }
  setTransform(a: number, _b: number, _c: number, d: number, e: number, f: number) {
    Object.assign(this.state, { a, d, e, f });
  }
  save() {
    this.stack.push({ ...this.state });
  }
  restore() {
    this.state = this.stack.pop() ?? this.state;
  }
  beginPath() {
    this.pendingRect = null;
  }
  rect(x: number, y: number, w: number, h: number) {
    const s = this.state;
    this.pendingRect = [x * s.a + s.e, y * s.d + s.f, (x + w) * s.a + s.e, (y + h) * s.d + s.f];
  }
  clip() {
    this.state.clip = this.pendingRect;
  }
  fillRect(x: number, y: number, w: number, h: number) {
    const s = this.state;
    let x0 = x * s.a + s.e;
    let y0 = y * s.d + s.f;
    let x1 = (x + w) * s.a + s.e;
    let y1 = (y + h) * s.d + s.f;
    if (s.clip) {
      x0 = Math.max(x0, s.clip[0]);
      y0 = Math.max(y0, s.clip[1]);
      x1 = Math.min(x1, s.clip[2]);
      y1 = Math.min(y1, s.clip[3]);
    }
    const [r, g, b, alpha] = parseColour(s.fillStyle);
    const a = alpha * s.globalAlpha;
    for (let py = Math.max(0, Math.floor(y0)); py < Math.min(this.height, Math.ceil(y1)); py++) {
      const cy = Math.min(py + 1, y1) - Math.max(py, y0);
      for (let px = Math.max(0, Math.floor(x0)); px < Math.min(this.width, Math.ceil(x1)); px++) {
        const cover = (Math.min(px + 1, x1) - Math.max(px, x0)) * cy * a;
        if (cover <= 0) continue;
        const at = (py * this.width + px) * 3;
        this.pixels[at] += (r - this.pixels[at]) * cover;
        this.pixels[at + 1] += (g - this.pixels[at + 1]) * cover;
        this.pixels[at + 2] += (b - this.pixels[at + 2]) * cover;
      }
    }
  }
  // Device-pixel copies only, as the drawing makes them.
  drawImage(source: RasterContext, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number) {
    for (let y = 0; y < sh; y++) {
      for (let x = 0; x < sw; x++) {
        const from = ((sy + y) * source.width + sx + x) * 3;
        const to = ((dy + y) * this.width + dx + x) * 3;
        this.pixels[to] = source.pixels[from];
        this.pixels[to + 1] = source.pixels[from + 1];
        this.pixels[to + 2] = source.pixels[from + 2];
      }
    }
  }
  measureText(text: string) {
    return { width: text.length * 6 };
  }
  moveTo() {}
  lineTo() {}
  closePath() {}
  stroke() {}
  fill() {}
  strokeRect() {}
  fillText() {}
  setLineDash() {}
}

export const asContext = (raster: RasterContext) => raster as unknown as CanvasRenderingContext2D;
