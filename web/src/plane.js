// The map's coordinates are the complex plane itself: lng is the real part,
// lat the imaginary part. The server cuts the plane into tiles from a frame
// (the family's own view: centre cx, cy and width W): tile (z, x, y) is the
// square of side W / 2^z whose top-left corner is
// ((cx - W/2) + x*s, (cy + W/2) - y*s). At map zoom z a tile is 256 pixels.

export const TILE = 256;

// The tile's rectangle, in exactly the server's arithmetic.
export function tileBounds(frame, z, x, y) {
  const s = frame.width / 2 ** z;
  const xmin = (frame.cx - frame.width / 2) + x * s;
  const ymax = (frame.cy + frame.width / 2) - y * s;
  return { xmin, ymin: ymax - s, xmax: xmin + s, ymax };
}

// Plane <-> pixels at map zoom 0 (Leaflet multiplies by 2^zoom). Leaflet
// calls _transform and untransform; both keep the frame's left and top edges
// as the origin so that a tile corner maps back to the server's corner.
class PlaneTransformation {
  constructor(L, frame) {
    this.L = L;
    this.left = frame.cx - frame.width / 2;
    this.top = frame.cy + frame.width / 2;
    this.width = frame.width;
  }
  transform(point, scale) { return this._transform(point.clone(), scale); }
  _transform(point, scale = 1) {
    point.x = scale * ((point.x - this.left) / this.width * TILE);
    point.y = scale * ((this.top - point.y) / this.width * TILE);
    return point;
  }
  untransform(point, scale = 1) {
    return new this.L.Point(this.left + (point.x / scale / TILE) * this.width,
                            this.top - (point.y / scale / TILE) * this.width);
  }
}

export function planeCrs(L, frame) {
  return L.extend({}, L.CRS.Simple, { transformation: new PlaneTransformation(L, frame) });
}

// Width of the plane shown by `pixels` screen pixels at map zoom z.
export function planeWidth(frame, z, pixels) {
  return (frame.width / 2 ** z) * (pixels / TILE);
}

// The map zoom at which the frame (a square) best fills a map of w x h
// pixels: the families' own views leave a margin around the set, so the
// nearest zoom rather than the one that leaves the whole frame inside.
export function fittingZoom(w, h) {
  return Math.max(0, Math.round(Math.log2(Math.max(Math.min(w, h), TILE) / TILE)));
}

// The deepest map zoom at which the page's own arithmetic still places the
// point (x, y): the map's pixel coordinates count from the frame's top-left
// corner, 256 * 2^z per frame width, and a double keeps them to 1/128 pixel
// only below 2^46. Deeper, tiles would be put in the wrong places and
// Leaflet's tile ranges stop being whole numbers. `screen` is the map's
// larger side in pixels.
export const MAP_PIXEL_LIMIT = 2 ** 46;
export const NO_PAGE_LIMIT = 1100;

export function pageMaxZoom(frame, x, y, screen = 0) {
  const d = Math.max(Math.abs(x - (frame.cx - frame.width / 2)), Math.abs((frame.cy + frame.width / 2) - y));
  const reach = (z) => TILE * 2 ** z * (d / frame.width) + screen;
  if (!Number.isFinite(d) || reach(0) > MAP_PIXEL_LIMIT) return 0;
  if (d === 0) return NO_PAGE_LIMIT;
  let z = Math.max(0, Math.floor(Math.log2(MAP_PIXEL_LIMIT * frame.width / (TILE * d))));
  while (z > 0 && reach(z) > MAP_PIXEL_LIMIT) z--;
  while (z < NO_PAGE_LIMIT && reach(z + 1) <= MAP_PIXEL_LIMIT) z++;
  return z;
}

// The shortest text that reads back as v, in fixed-point notation (the
// server and the command line read both; links stay free of exponents).
export function shortestText(v) {
  const text = String(v);
  const m = text.match(/^(-?)(\d)(?:\.(\d+))?e-(\d+)$/);
  if (!m) return text;
  return `${m[1]}0.${'0'.repeat(Number(m[4]) - 1)}${m[2]}${m[3] ?? ''}`;
}

// Text of v with enough decimals to tell apart points `step` apart (two
// more than the step's first significant digit), no trailing zeros, and
// never more digits than v itself needs: -0.8 is "-0.8", not the
// 17 digits of its double. Keeps links short while every pixel stays
// distinct.
export function formatCoordinate(v, step) {
  if (!Number.isFinite(v)) return String(v);
  let text = shortestText(v);
  if (Number.isFinite(step) && step > 0 && Math.abs(v) < 1e21) {
    const decimals = Math.min(100, Math.max(0, Math.ceil(-Math.log10(step)) + 2));
    const own = text.includes('.') ? text.length - text.indexOf('.') - 1 : 0;
    if (own > decimals) {
      text = v.toFixed(decimals);
      if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
    }
  }
  if (/^-0(\.0*)?$/.test(text)) text = '0';
  return text;
}

// Where a set lies in a square picture of `side` pixels (RGBA rows, top
// first) over the square of `width` centred on (cx, cy): the box of its
// black pixels, the colour of points that never escape, with a margin of
// an eighth a side (thin tips escape so small a picture). Null when the
// picture holds none, or nothing else.
export function setBox(rgba, side, cx, cy, width) {
  let x0 = side, y0 = side, x1 = -1, y1 = -1, count = 0;
  for (let j = 0; j < side; j++) {
    for (let i = 0; i < side; i++) {
      const k = 4 * (j * side + i);
      if (rgba[k] || rgba[k + 1] || rgba[k + 2]) continue;
      count++;
      x0 = Math.min(x0, i); x1 = Math.max(x1, i); y0 = Math.min(y0, j); y1 = Math.max(y1, j);
    }
  }
  if (count === 0 || count === side * side) return null;
  const px = width / side;
  const left = cx - width / 2, top = cy + width / 2;
  const box = { xmin: left + x0 * px, xmax: left + (x1 + 1) * px, ymax: top - y0 * px, ymin: top - (y1 + 1) * px };
  return { cx: (box.xmin + box.xmax) / 2, cy: (box.ymin + box.ymax) / 2,
    width: 1.25 * Math.max(box.xmax - box.xmin, box.ymax - box.ymin) };
}

// The deepest map zoom whose view of w x h pixels holds a square `width`.
export function zoomHolding(frame, width, w, h) {
  const z = Math.floor(Math.log2(frame.width * Math.min(w, h) / (TILE * width)));
  return Number.isFinite(z) ? Math.max(0, z) : 0;
}
