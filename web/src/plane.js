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

// Fixed-point text of v with enough decimals to tell apart points `step`
// apart (two more than the step's first significant digit), no trailing
// zeros. Keeps links short while every pixel stays distinct.
export function formatCoordinate(v, step) {
  if (!Number.isFinite(step) || step <= 0) return String(v);
  const decimals = Math.min(20, Math.max(0, Math.ceil(-Math.log10(step)) + 2));
  let text = v.toFixed(decimals);
  if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
  if (text === '-0') text = '0';
  return text;
}
