// The link format and the plane's arithmetic, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseHash, formatHash, fractalQuery, queryString, juliaCounterpart, twiceMessage } from '../src/state.js';
import {
  tileBounds, planeCrs, formatCoordinate, shortestText, pageMaxZoom, MAP_PIXEL_LIMIT, NO_PAGE_LIMIT, TILE,
} from '../src/plane.js';

test('a link keeps every value as typed, whatever characters it holds', () => {
  const cases = [
    { family: 'julia', c: '-0.8,0.156', iterations: '500' },
    { formula: '((z*z)+c)', mode: 'julia', c: '1e-300,-0' },
    { formula: '(z³+c)', power: '-32768' },
    { formula: '((z²)+(c&#%=?))' },       // characters that end values or links
    { preset: 'seahorse-valley', 'shift-even': '3', 'shift-odd': '11', period: '7', supersample: '2' },
    { family: 'mandelbrot', c: ' 1 , 2 ' },  // the server judges spaces, the link keeps them
  ];
  for (const fractal of cases) {
    const hash = formatHash(fractal, ['-0.75', '0.1'], 7);
    const back = parseHash(hash);
    assert.deepEqual(back.fractal, fractal, hash);
    assert.deepEqual(back.center, [-0.75, 0.1]);
    assert.equal(back.z, 7);
    assert.deepEqual(back.unknown, []);
  }
});

test('a link with a broken view or unknown keys keeps what it can and names the rest', () => {
  const table = [
    ['#center=1,2&z=3', [1, 2], 3, []],
    ['#center=1&z=3', null, 3, ['center']],
    ['#center=a,b', null, null, ['center']],
    ['#center=,2', null, null, ['center']],
    ['#center=1e999,0', null, null, ['center']],
    ['#z=-1', null, null, ['z']],
    ['#z=2.5', null, null, ['z']],
    ['#z=', null, null, ['z']],
    ['#zoom=5&bounds=0,0,1,1', null, null, ['zoom', 'bounds']],
    ['', null, null, []],
    ['#&&', null, null, []],
    ['#family=%E0%A4%A', null, null, []],  // a broken escape stays as text
  ];
  for (const [hash, center, z, unknown] of table) {
    const s = parseHash(hash);
    assert.deepEqual(s.center, center, hash);
    assert.equal(s.z, z, hash);
    assert.deepEqual(s.unknown, unknown, hash);
  }
  assert.equal(parseHash('#family=%E0%A4%A').fractal.family, '%E0%A4%A');
});

test('the fractal query has one order and escapes what a query would change', () => {
  const a = fractalQuery({ iterations: '9', family: 'julia', c: '1,2' });
  const b = fractalQuery({ c: '1,2', family: 'julia', iterations: '9' });
  assert.equal(a, b);
  assert.equal(a, 'family=julia&c=1,2&iterations=9');
  // '+' would arrive as a space and '&' would split the value.
  const q = fractalQuery({ formula: '((z*z)+c&x)' });
  assert.equal(new URLSearchParams(q.replace(/\+/g, '%2B')).get('formula'), '((z*z)+c&x)');
  assert.ok(!q.includes('+'));
  assert.equal(fractalQuery({}), '');
});

test('Julia here: the Julia-style counterpart of a family whose c is the pixel', () => {
  const s = (family, extra = {}) => ({ family, power: 2, mode: 'mandel', ...extra });
  const table = [
    [{}, s('mandelbrot'), { family: 'julia' }],
    [{ power: '5' }, s('mandelbrot', { power: 5 }), { family: 'julia', power: '5' }],
    [{ preset: 'seahorse-valley', iterations: '300' }, s('mandelbrot'), { family: 'julia', iterations: '300' }],
    [{ family: 'meteors', 'shift-odd': '2' }, s('meteors'), { family: 'pearls', 'shift-odd': '2' }],
    [{ formula: '((z*z)+c)' }, s('formula', { formula: '((z*z)+c)' }), { formula: '((z*z)+c)', mode: 'julia' }],
    [{ formula: '((z*z)+c)', mode: 'julia' }, s('formula', { formula: '((z*z)+c)', mode: 'julia' }), null],
    [{ family: 'julia' }, s('julia'), null],
    [{ family: 'dragon' }, s('dragon'), null],
    [{ family: 'pearls' }, s('pearls'), null],
  ];
  for (const [fractal, resolved, expected] of table)
    assert.deepEqual(juliaCounterpart(fractal, resolved), expected, JSON.stringify(fractal));
});

test('the map puts every tile corner exactly where the server says the tile is', () => {
  class Point { constructor(x, y) { this.x = x; this.y = y; } clone() { return new Point(this.x, this.y); } }
  const L = { Point, CRS: { Simple: {} }, extend: (a, ...b) => Object.assign(a, ...b) };
  const frames = [
    { cx: -0.75, cy: 0, width: 3.5 },
    { cx: -0.743643887037151, cy: 0.131825904205330, width: 6e-8 },
    { cx: 0.5, cy: 0, width: 2.2 },
  ];
  for (const frame of frames) {
    const t = planeCrs(L, frame).transformation;
    for (const z of [0, 1, 7, 20, 33]) {
      for (const [x, y] of [[0, 0], [1, 0], [-3, 5], [2 ** z - 1, 2 ** z - 1], [2 ** z + 4, -7]]) {
        const b = tileBounds(frame, z, x, y);
        const corner = t.untransform(new Point(x * TILE, y * TILE), 2 ** z);
        assert.equal(corner.x, b.xmin, `${JSON.stringify(frame)} ${z}/${x}/${y}`);
        assert.equal(corner.y, b.ymax, `${JSON.stringify(frame)} ${z}/${x}/${y}`);
        // and back to the same pixel, to well under a pixel, as deep as
        // double precision tells pixels apart
        const pixel = frame.width / TILE / 2 ** z;
        if (pixel < 64 * Number.EPSILON * (Math.abs(frame.cx) + Math.abs(frame.cy) + frame.width)) continue;
        const px = t.transform(new Point(b.xmin, b.ymax), 2 ** z);
        assert.ok(Math.abs(px.x - x * TILE) < 1e-3 * Math.max(1, Math.abs(x)), `x ${px.x}`);
        assert.ok(Math.abs(px.y - y * TILE) < 1e-3 * Math.max(1, Math.abs(y)), `y ${px.y}`);
      }
    }
  }
});

test('coordinates in links are short but keep neighbouring pixels apart', () => {
  for (const step of [1e-2, 3.7e-5, 1e-9, 2.5e-15]) {
    for (const v of [-0.743643887037151, 0.131825904205330, 1.5, -2, 0]) {
      const text = formatCoordinate(v, step);
      const back = Number(text);
      assert.ok(Math.abs(back - v) <= step / 100, `${v} at ${step}: ${text}`);
      assert.notEqual(Number(formatCoordinate(v + step, step)), back, `${v} at ${step}`);
      assert.ok(!/e/.test(text) && !/\.\d*0$/.test(text), text);
    }
  }
  assert.equal(formatCoordinate(-1e-9, 0.01), '0');
});

test('a key given twice refuses the link, as the server refuses such a query', () => {
  const table = [
    ['#iterations=5&iterations=6', { key: 'iterations', first: '5', second: '6' }],
    ['#family=julia&c=1,2&family=julia', { key: 'family', first: 'julia', second: 'julia' }],  // even the same value
    ['#center=1,2&z=3&center=1,2', { key: 'center', first: '1,2', second: '1,2' }],
    ['#z=3&z=4&z=5', { key: 'z', first: '3', second: '4' }],   // the first repeat is named
    ['#zoom=1&zoom=2', { key: 'zoom', first: '1', second: '2' }],
    ['#formula=((z*z)%2Bc)&formula=(z%2Bc)', { key: 'formula', first: '((z*z)+c)', second: '(z+c)' }],
    ['#family=julia&c=1,2&center=0,0&z=1', null],
  ];
  for (const [hash, twice] of table) assert.deepEqual(parseHash(hash).twice, twice, hash);
  assert.equal(twiceMessage({ key: 'iterations', first: '5', second: '6' }),
    "link: iterations is given twice ('5', then '6'); give it once");
});

test('query values arrive as sent: a + in an exponent or formula is escaped', () => {
  const values = ['1e+21,0', '-2.5e+300', '1e-5', '((z*z)+c)', 'a&b=c#d', ' 1 , 2 ', '(z³+c)', '100%'];
  for (const v of values) {
    const q = queryString([['center', v], ['view-width', 3.5e+22], ['size', '10x10']]);
    assert.ok(!q.includes('+'), q);
    // A query's + is a space: decode as the server does.
    const back = new URLSearchParams(q);
    assert.equal(back.get('center'), v, q);
    assert.equal(back.get('view-width'), '3.5e+22', q);
  }
  assert.equal(queryString([['a', undefined], ['b', null], ['c', 0]]), 'c=0');
  // A link's centre with an exponent keeps its +.
  const hash = formatHash({}, ['1e+21', '-1e+21'], 0);
  assert.ok(!hash.includes('+'), hash);
  assert.deepEqual(parseHash(hash).center, [1e21, -1e21]);
});

test('number text is never longer than the number needs', () => {
  // [value, step, text]: the 17 digits of a double only where they are needed
  const table = [
    [-0.8, 1e-17, '-0.8'],
    [-0.8, 1e-3, '-0.8'],
    [0.1, 1e-30, '0.1'],
    [0.1 + 0.2, 1e-30, '0.30000000000000004'],
    [0.1 + 0.2, 1e-3, '0.3'],
    [-0.743643887037151, 1e-20, '-0.743643887037151'],
    [1.5e-7, 1e-20, '0.00000015'],
    [-1e-9, 0.01, '0'],
    [-0, 1e-3, '0'],
    [1e21, 1, '1e+21'],
  ];
  for (const [v, step, text] of table) assert.equal(formatCoordinate(v, step), text, `${v} at ${step}`);
  for (const v of [-0.8, 0.156, -0.743643887037151, 1 / 3, -2.5, 1e-300, 5e-324, 123456.789]) {
    const text = shortestText(v);
    assert.equal(Number(text), v, text);
    assert.ok(!/e/.test(text), text);
    assert.ok(formatCoordinate(v, 1e-40).length <= text.length, v);
  }
});

test('the page stops zooming where its own pixel arithmetic ends', () => {
  const julia = { cx: 0, cy: 0, width: 3.6 };
  const mandelbrot = { cx: -0.75, cy: 0, width: 3.5 };
  // [frame, point, screen pixels]
  const table = [
    [julia, [0, 0], 1280],            // where the server would render to zoom 62
    [julia, [1e-30, -1e-30], 1280],
    [mandelbrot, [-0.75, 0.1], 960],
    [mandelbrot, [0.4, -0.6], 390],
    [{ cx: -0.743643887037151, cy: 0.13182590420533, width: 6e-8 }, [-0.743643887037151, 0.13182590420533], 960],
  ];
  for (const [frame, [x, y], screen] of table) {
    const z = pageMaxZoom(frame, x, y, screen);
    const reach = (z) => TILE * 2 ** z * Math.max(x - (frame.cx - frame.width / 2), (frame.cy + frame.width / 2) - y)
      / frame.width + screen;
    assert.ok(z > 20 && z < 52, `${x},${y}: ${z}`);
    assert.ok(reach(z) <= MAP_PIXEL_LIMIT && reach(z + 1) > MAP_PIXEL_LIMIT, `${x},${y}: ${z}`);
  }
  assert.equal(pageMaxZoom(julia, 0, 0, 1280), 38);
  assert.equal(pageMaxZoom(julia, -1.8, 1.8, 0), NO_PAGE_LIMIT);   // the grid's own corner
  assert.equal(pageMaxZoom(julia, 1e300, 0, 1280), 0);
  assert.equal(pageMaxZoom(julia, NaN, 0, 1280), 0);
});
