// The explorer's whole state, as the URL hash keeps it:
//   #family=julia&c=-0.8,0.156&iterations=500&center=0.1,-0.2&z=5
// The fractal's keys are the long flags of `tavrin render` with the values a
// person would type there; only the ones chosen are kept, the server fills
// in the rest. center is the view's centre in the plane, z the map zoom
// (z = 0 shows the family's own view 256 pixels wide).

// What decides the fractal's pixels, in the order links and tile URLs use,
// so that the same fractal always has the same tile URLs (and caches).
export const FRACTAL_KEYS = ['preset', 'family', 'formula', 'mode', 'power', 'c', 'iterations',
  'period', 'shift-even', 'shift-odd', 'supersample', 'colouring', 'palette'];

const VIEW_KEYS = ['center', 'z'];

// Keeps commas and the superscripts readable; escapes what would end a value
// or change it on the way (& = # % + and spaces).
function encodeValue(v) {
  return encodeURIComponent(v).replace(/%2C/gi, ',').replace(/%C2%B2/gi, '²').replace(/%C2%B3/gi, '³');
}

function decodeValue(v) {
  try { return decodeURIComponent(v); } catch { return v; }
}

// { fractal: {key: text}, center: [re, im] | null, z: integer | null,
//   unknown: [key], twice: null | {key, first, second} }
// A key given twice is refused, as the server refuses it in a query: which
// of the two was meant is not the page's to guess.
export function parseHash(hash) {
  const state = { fractal: {}, center: null, z: null, unknown: [], twice: null };
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  const seen = new Map();
  for (const part of text.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const key = decodeValue(eq < 0 ? part : part.slice(0, eq));
    const value = eq < 0 ? '' : decodeValue(part.slice(eq + 1));
    if (seen.has(key)) {
      state.twice ??= { key, first: seen.get(key), second: value };
      continue;
    }
    seen.set(key, value);
    if (FRACTAL_KEYS.includes(key)) {
      state.fractal[key] = value;
    } else if (key === 'center') {
      const m = value.split(',');
      const re = Number(m[0]), im = Number(m[1]);
      if (m.length === 2 && m[0].trim() !== '' && m[1].trim() !== '' && Number.isFinite(re) && Number.isFinite(im))
        state.center = [re, im];
      else state.unknown.push(key);
    } else if (key === 'z') {
      const z = Number(value);
      if (value.trim() !== '' && Number.isInteger(z) && z >= 0) state.z = z;
      else state.unknown.push(key);
    } else {
      state.unknown.push(key);
    }
  }
  return state;
}

// The refusal of a link whose key is given twice, worded as the server's.
export function twiceMessage({ key, first, second }) {
  return `link: ${key} is given twice ('${first}', then '${second}'); give it once`;
}

// A query string of [key, value] pairs, escaped as links are. Numbers too:
// the '+' of 1e+21 would arrive as a space.
export function queryString(pairs) {
  return pairs.filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => `${k}=${encodeValue(String(v))}`).join('&');
}

// The fractal's keys as a query string, in canonical order.
export function fractalQuery(fractal) {
  return queryString(FRACTAL_KEYS.map((k) => [k, fractal[k]]));
}

// `centerText` is the centre as formatted for the link (plane.formatCoordinate).
export function formatHash(fractal, centerText, z) {
  const parts = FRACTAL_KEYS.filter((k) => fractal[k] !== undefined)
    .map((k) => `${k}=${encodeValue(fractal[k])}`);
  if (centerText) parts.push(`center=${encodeValue(centerText[0])},${encodeValue(centerText[1])}`);
  if (z !== null && z !== undefined) parts.push(`z=${z}`);
  return '#' + parts.join('&');
}

export function isViewKey(key) { return VIEW_KEYS.includes(key); }

// The Julia-style counterpart of a fractal whose c is each pixel's point:
// the fractal to switch to with c fixed at a clicked point, or null when
// c is already fixed. `resolved` is the server's resolved settings. The
// colour keys the person chose come along.
export function juliaCounterpart(fractal, resolved) {
  let out;
  if (resolved.family === 'formula') {
    if (resolved.mode !== 'mandel') return null;
    out = { formula: resolved.formula, mode: 'julia' };
  } else if (resolved.family === 'mandelbrot') {
    out = { family: 'julia' };
    if (resolved.power !== 2) out.power = String(resolved.power);
  } else if (resolved.family === 'meteors') {
    out = { family: 'pearls' };
  } else {
    return null;
  }
  for (const k of ['iterations', 'period', 'shift-even', 'shift-odd', 'supersample', 'colouring', 'palette'])
    if (fractal[k] !== undefined) out[k] = fractal[k];
  return out;
}
