// The page in headless Chromium against a real `tavrin serve` on loopback.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pageMaxZoom } from '../src/plane.js';
import {
  startServer, launchBrowser, renderRgb, renderCounts, decodePng, differingPixels, queryToFlags, eventually,
} from './support.mjs';

let server;
let browser;
let base;
// Each test ends within this, whatever the browser does.
const bounded = { timeout: 120000 };

before(async () => {
  if (process.env.TAVRIN_TEST_URL) base = process.env.TAVRIN_TEST_URL;
  else { server = await startServer(); base = server.url; }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (server) {
    // Whatever the page asked, the server ends cleanly (and a sanitizer
    // build found nothing to report).
    const { code, signal, output } = await server.stop();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, output);
  }
});

async function openPage(hash = '', options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('body[data-ready=true]');
  await tilesLoaded(page);
  return page;
}

// Every tile in the map has arrived (or was refused) and faded in.
async function tilesLoaded(page) {
  await page.waitForFunction(() => {
    const tiles = [...document.querySelectorAll('.leaflet-tile-container .fractal-tile')];
    return tiles.length > 0 && tiles.every((t) => t.matches('.leaflet-tile.leaflet-tile-loaded, .leaflet-tile.tile-refused, .leaflet-tile.tile-failed'))
      && tiles.every((t) => getComputedStyle(t.closest('.leaflet-tile-container')).opacity === '1');
  });
}

const hashOf = (page) => page.evaluate(() => location.hash);
const hashKey = (hash, key) => new URLSearchParams(hash.slice(1).replace(/\+/g, '%2B')).get(key);

// The tile wholly inside the map nearest to its centre, and where it is.
function centralTile(page) {
  return page.evaluate(() => {
    const map = document.getElementById('map').getBoundingClientRect();
    const control = document.querySelector('.leaflet-control-zoom').getBoundingClientRect();
    const cx = map.left + map.width / 2, cy = map.top + map.height / 2;
    const inside = (r) => r.left >= map.left && r.top >= map.top && r.right <= map.right && r.bottom <= map.bottom
      && (r.left >= control.right || r.top >= control.bottom);
    let best = null;
    for (const img of document.querySelectorAll('.fractal-tile.leaflet-tile-loaded')) {
      const r = img.getBoundingClientRect();
      if (!inside(r)) continue;
      const d = Math.hypot(r.left + r.width / 2 - cx, r.top + r.height / 2 - cy);
      if (!best || d < best.d) best = { d, src: img.dataset.src, x: r.left, y: r.top, w: r.width, h: r.height };
    }
    return best;
  });
}

// The loaded tile under the screen point (x, y).
function tileAt(page, x, y) {
  return page.evaluate(([x, y]) => {
    // Tiles take no pointer events, so elementsFromPoint does not see them.
    for (const img of document.querySelectorAll('.fractal-tile.leaflet-tile-loaded')) {
      const r = img.getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return { src: img.dataset.src, x: r.left, y: r.top };
    }
    return null;
  }, [x, y]);
}

async function tileInfo(src) {
  const response = await fetch(base + src);
  assert.equal(response.status, 200, src);
  const [xmin, ymin, xmax, ymax] = response.headers.get('X-Tavrin-Bounds').split(',').map(Number);
  return { xmin, ymin, xmax, ymax, png: Buffer.from(await response.arrayBuffer()) };
}

async function mapBox(page) {
  return page.locator('#map').boundingBox();
}

describe('the explorer page', () => {
  const views = [
    ['the default view', '', 1],
    ['a formula in Julia mode with colours shifted',
      '#formula=((z*z)%2Bc)&mode=julia&c=-0.4,0.6&iterations=100&shift-odd=3&center=0.2,0.1&z=3', 1],
    // Two screen pixels per CSS pixel: tiles one level deeper at 128 CSS pixels.
    ['a dense screen', '#family=dragon&center=0.4,0.1&z=2', 2],
    ['a smooth gradient', '#iterations=200&palette=viridis&center=-0.6,0.3&z=2', 1],
  ];
  for (const [name, hash, scale] of views) {
    test(`${name}: tiles appear with the command line's colours, where the server says they are`, bounded, async () => {
      const page = await openPage(hash, { deviceScaleFactor: scale });
      const tile = await centralTile(page);
      assert.ok(tile, 'a tile wholly inside the map');
      assert.equal(tile.w, 256 / scale);
      const mapZoom = Number(hashKey(await hashOf(page), 'z'));
      assert.equal(Number(tile.src.split('/')[2]), mapZoom + (scale === 2 ? 1 : 0), tile.src);
      const info = await tileInfo(tile.src);
      const query = tile.src.slice(tile.src.indexOf('?') + 1);
      const expected = await renderRgb([...queryToFlags(query), '--bounds',
        [info.xmin, info.ymin, info.xmax, info.ymax].join(','), '--size', '256x256', '--tile', '256']);
      assert.equal(differingPixels(decodePng(info.png), expected), 0, 'the server\'s tile');
      // What the person sees: the screen over the tile, pixel for pixel.
      await eventually(async () => {
        const shot = decodePng(await page.screenshot({ clip: { x: tile.x, y: tile.y, width: tile.w, height: tile.w } }));
        assert.equal(differingPixels(shot, expected), 0, `screen pixels differing from ${tile.src}`);
      });
      // The cursor's coordinates there are the tile's own plane points (the
      // browser reports whole pixels: the top-left corner of pixel k, r).
      const s = (info.xmax - info.xmin) / tile.w;
      for (const [k, r] of [[1, 1], [37, 101], [tile.w - 1, tile.w / 2]]) {
        await page.mouse.move(tile.x + k, tile.y + r);
        await eventually(async () => {
          const d = await page.locator('#cursor').evaluate((e) => ({ re: Number(e.dataset.re), im: Number(e.dataset.im) }));
          assert.ok(Math.abs(d.re - (info.xmin + k * s)) < 0.01 * s, `re at ${k},${r}: ${d.re}`);
          assert.ok(Math.abs(d.im - (info.ymax - r * s)) < 0.01 * s, `im at ${k},${r}: ${d.im}`);
        });
      }
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('a wheel zoom changes the hash; reload, back and forward restore the view', bounded, async () => {
    const start = '#center=-0.75,0&z=2';
    const page = await openPage(start);
    const width0 = await page.locator('#view-width').textContent();
    const box = await mapBox(page);
    await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2 - 60);
    await page.mouse.wheel(0, -120);
    await page.waitForFunction((h) => location.hash !== h && /[#&]z=3(&|$)/.test(location.hash), start);
    const zoomed = await hashOf(page);
    // Zoomed in around the cursor, so the centre moved towards it.
    const [re, im] = hashKey(zoomed, 'center').split(',').map(Number);
    assert.ok(re > -0.75 && im > 0, zoomed);
    await tilesLoaded(page);
    const width1 = await page.locator('#view-width').textContent();
    assert.notEqual(width1, width0);

    await page.reload();
    await page.waitForSelector('body[data-ready=true]');
    await tilesLoaded(page);
    assert.equal(await hashOf(page), zoomed);
    assert.equal(await page.locator('#view-width').textContent(), width1);
    const tileZooms = () => page.evaluate(() =>
      [...new Set([...document.querySelectorAll('.leaflet-tile-container .fractal-tile')].map((t) => t.dataset.src.split('/')[2]))]);
    assert.deepEqual(await tileZooms(), ['3']);

    await page.goBack();
    await page.waitForFunction((h) => location.hash === h, start);
    await eventually(async () => assert.equal(await page.locator('#view-width').textContent(), width0));
    await tilesLoaded(page);
    assert.deepEqual(await tileZooms(), ['2']);

    await page.goForward();
    await page.waitForFunction((h) => location.hash === h, zoomed);
    await eventually(async () => assert.equal(await page.locator('#view-width').textContent(), width1));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('back twice quickly ends on the second place, whichever answer comes first', bounded, async () => {
    const A = '#center=-0.5,0&z=2', B = '#center=-1,0.2&z=3', C = '#center=-1,0.3&z=4';
    const page = await openPage(A);
    const widthA = await page.locator('#view-width').textContent();
    for (const h of [B, C]) {
      await page.evaluate((h) => { location.hash = h; }, h);
      await page.waitForFunction((h) => location.hash === h, h);
      await tilesLoaded(page);
    }
    let held = null;
    let seen;
    const seenB = new Promise((resolve) => { seen = resolve; });
    await page.route('**/api/view?*', async (route) => {
      const url = route.request().url();
      if (!held && url.includes('center=-1,0.2') && !url.includes('view-width')) {
        held = route;
        seen();
        return;
      }
      await route.fulfill({ response: await route.fetch() });
    });
    await page.goBack();
    await seenB;
    await page.goBack();
    await page.waitForFunction((h) => location.hash === h, A);
    await eventually(async () => assert.equal(await page.locator('#view-width').textContent(), widthA));
    const late = page.waitForResponse((r) => r.request() === held.request());
    await held.fulfill({ response: await held.fetch() });
    await late;
    // The late answer for B must change nothing, a few turns of the page's
    // event loop later.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await hashOf(page), A);
    assert.equal(await page.locator('#view-width').textContent(), widthA);
    await page.context().close();
  });

  test('drag, keyboard and box zoom', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=2');
    const box = await mapBox(page);
    // Dragging the picture left and down looks right and up.
    await page.mouse.move(box.x + 500, box.y + 300);
    await page.mouse.down();
    await page.mouse.move(box.x + 400, box.y + 350, { steps: 10 });
    await page.mouse.up();
    await page.waitForFunction(() => !location.hash.includes('center=-0.75,0&'));
    await eventually(async () => {
      const [re, im] = hashKey(await hashOf(page), 'center').split(',').map(Number);
      const px = 3.5 / 4 / 256;
      // Leaflet's inertia may carry it further, never back.
      assert.ok(re - -0.75 >= 99 * px && re - -0.75 < 400 * px, `re ${re}`);
      assert.ok(im >= 49 * px && im < 200 * px, `im ${im}`);
    });
    await page.goto(`${base}/#center=-0.75,0&z=2`);
    await page.waitForFunction(() => location.hash === '#center=-0.75,0&z=2');
    await page.locator('#map').focus();
    await page.keyboard.press('+');
    await page.waitForFunction(() => /[#&]z=3(&|$)/.test(location.hash));
    await page.keyboard.press('-');
    await page.waitForFunction(() => /[#&]z=2(&|$)/.test(location.hash));
    // A shift-drag box in the upper left quarter: deeper, centred in the box.
    const from = [box.x + 100, box.y + 100], to = [box.x + 300, box.y + 250];
    await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
    const target = await eventually(async () => {
      const d = await page.locator('#cursor').evaluate((e) => [Number(e.dataset.re), Number(e.dataset.im)]);
      assert.ok(Number.isFinite(d[0]));
      return d;
    });
    await page.keyboard.down('Shift');
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.waitForFunction(() => /[#&]z=(4|5)(&|$)/.test(location.hash));
    const [re, im] = hashKey(await hashOf(page), 'center').split(',').map(Number);
    const pixel = 3.5 / 4 / 256;  // at z = 2, where the box was drawn
    assert.ok(Math.abs(re - target[0]) < 2 * pixel && Math.abs(im - target[1]) < 2 * pixel, `${re},${im} vs ${target}`);
    await page.context().close();
  });

  test('the panel\'s settings reach the tiles and the link', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=2');
    await page.selectOption('#preset', 'douady-rabbit');
    await page.waitForFunction(() => location.hash.startsWith('#preset=douady-rabbit&center=0,0&'));
    assert.equal(await page.locator('#family').inputValue(), 'julia');
    assert.equal(await page.locator('#c-re').inputValue(), '-0.123');
    await page.fill('#iterations', '300');
    await page.fill('#shift-even', '2');
    await page.fill('#power', '3');
    await page.locator('#iterations').press('Enter');
    await page.waitForFunction(() => location.hash.includes('iterations=300'));
    const hash = await hashOf(page);
    for (const [k, v] of [['preset', 'douady-rabbit'], ['power', '3'], ['iterations', '300'], ['shift-even', '2']])
      assert.equal(hashKey(hash, k), v, hash);
    assert.equal(hashKey(hash, 'period'), null, 'untouched fields stay the server\'s');
    await tilesLoaded(page);
    const tile = await centralTile(page);
    const q = new URLSearchParams(tile.src.split('?')[1]);
    assert.deepEqual([q.get('preset'), q.get('power'), q.get('iterations'), q.get('shift-even')],
      ['douady-rabbit', '3', '300', '2']);
    assert.equal(q.get('center'), null, 'tiles do not depend on the view');
    // A new family starts from its own settings and view.
    await page.selectOption('#family', 'pearls');
    await page.waitForFunction(() => location.hash.startsWith('#family=pearls&center='));
    assert.equal(await page.locator('#power').isDisabled(), true);
    assert.equal(await page.locator('#iterations').inputValue(), '32');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the palette picker previews its gradient and colours the tiles; the status line gives the count under the cursor', bounded, async () => {
    const page = await openPage('#iterations=150&center=-0.6,0.3&z=2');
    const { palettes } = await (await fetch(`${base}/api/families`)).json();
    const offered = await page.locator('#palette option').evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual(offered, ['', ...palettes.map((p) => p.name)]);
    const strip = () => page.locator('#palette-preview').evaluate((e) => getComputedStyle(e).backgroundImage);
    assert.match(await strip(), /rgb\(255, 0, 0\).*rgb\(255, 0, 255\)/, 'the wheel\'s sectors');
    await page.selectOption('#palette', 'viridis');
    await page.waitForFunction(() => location.hash.includes('palette=viridis'));
    // viridis' first colour, and the mirrored turn back to it.
    assert.match(await strip(), /^linear-gradient\(to right, rgb\(68, 1, 84\) 0%.*rgb\(68, 1, 84\) 100%\)$/);
    await tilesLoaded(page);
    const tile = await centralTile(page);
    assert.equal(new URLSearchParams(tile.src.split('?')[1]).get('palette'), 'viridis');
    // The count under the cursor is the tile's own: tavrin render --counts
    // of its bounds, at the pixel the cursor is on.
    const info = await tileInfo(tile.src);
    const counts = await renderCounts(['--iterations', '150', '--bounds',
      [info.xmin, info.ymin, info.xmax, info.ymax].join(','), '--size', '256x256', '--tile', '256']);
    for (const [k, r] of [[3, 5], [200, 131]]) {
      await page.mouse.move(tile.x + k + 0.5, tile.y + r + 0.5);
      await eventually(async () => {
        const n = await page.locator('#count').evaluate((e) => e.dataset.count);
        assert.equal(n, String(counts[r * 256 + k]), `count at ${k},${r}`);
      });
    }
    assert.match(await page.locator('#count').textContent(), /^count \d+/);
    // Back to the wheel: the link keeps no palette.
    await page.selectOption('#palette', '');
    await page.waitForFunction(() => !location.hash.includes('palette'));
    assert.deepEqual(page.errors, []);
    // A link's own gradient is offered as it stands, its strip drawn from it.
    const own = '{"palette":"fire","span":9}';
    await page.evaluate((h) => { location.hash = h; }, `#palette=${encodeURIComponent(own)}&center=-0.6,0.3&z=2`);
    await page.waitForFunction(() => document.querySelector('#palette option[data-own]'));
    assert.equal(await page.locator('#palette option[data-own]').textContent(), 'own gradient');
    assert.match(await page.locator('#palette').inputValue(), /^\{"palette":"fire","span":9,/);
    assert.match(await strip(), /^linear-gradient\(to right, rgb\(0, 0, 0\) 0%.*rgb\(255, 255, 255\) 50%/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('supersample offers what both tiles and pictures accept, as the server says; the most renders', bounded, async () => {
    const { limits } = await (await fetch(`${base}/api/families`)).json();
    const most = Math.min(limits.supersample.tile, limits.supersample.picture);
    const page = await openPage('#family=dragon&iterations=40&center=0.5,0&z=1', { acceptDownloads: true });
    const offered = await page.locator('#supersample option').evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual(offered, Array.from({ length: most }, (_, i) => String(i + 1)));
    assert.equal(await page.locator('#supersample').inputValue(), '1');
    await page.selectOption('#supersample', String(most));
    await page.click('#apply');
    await page.waitForFunction((m) => location.hash.includes(`supersample=${m}`), most);
    await tilesLoaded(page);
    const states = await page.locator('.leaflet-tile-container .fractal-tile').evaluateAll((ts) => ts.map((t) =>
      ({ src: t.dataset.src, loaded: t.classList.contains('leaflet-tile-loaded') })));
    for (const t of states) {
      assert.ok(t.loaded, `${t.src} not drawn`);
      assert.equal(new URLSearchParams(t.src.split('?')[1]).get('supersample'), String(most), t.src);
    }
    const tile = await centralTile(page);
    const info = await tileInfo(tile.src);
    const query = tile.src.slice(tile.src.indexOf('?') + 1);
    assert.equal(differingPixels(decodePng(info.png), await renderRgb([...queryToFlags(query), '--bounds',
      [info.xmin, info.ymin, info.xmax, info.ymax].join(','), '--size', '256x256', '--tile', '256'])), 0);
    // The picture takes the same choice.
    await page.selectOption('#save-size', 'custom');
    await page.fill('#save-custom', '64x48');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = decodePng(await readFile(await download.path()));
    assert.deepEqual([saved.width, saved.height], [64, 48]);
    await expectNoText(page.locator('.error[data-for="save"]'));
    assert.deepEqual(page.errors, []);
    await page.context().close();

    // The choices follow the server's numbers, the smaller of the two.
    for (const [tile, picture, offered] of [[2, 8, 2], [6, 3, 3]]) {
      const context = await browser.newContext();
      await context.route('**/api/families', async (route) => {
        const body = await (await route.fetch()).json();
        body.limits.supersample = { tile, picture };
        await route.fulfill({ json: body });
      });
      const other = await context.newPage();
      await other.goto(`${base}/`);
      await other.waitForSelector('body[data-ready=true]');
      assert.equal(await other.locator('#supersample option').count(), offered, `${tile}, ${picture}`);
      await context.close();
    }
  });

  test('a bad formula shows the server\'s message under the formula, with a caret at its column', bounded, async () => {
    const page = await openPage('');
    const before = await hashOf(page);
    await page.selectOption('#family', 'formula');
    const slot = page.locator('.error[data-for="formula"]');
    for (const formula of ['((z*z)+c', '(z*z)+c', '((z*z)+c))', '((z*z)+#)', `(${'z+'.repeat(40)}c)`]) {
      const answer = await fetch(`${base}/api/view?formula=${encodeURIComponent(formula)}`);
      assert.equal(answer.status, 400, formula);
      const body = await answer.json();
      assert.equal(body.key, 'formula');
      await page.fill('#formula', formula);
      await page.click('#apply');
      // The message's first line; the page draws the text and caret itself.
      await eventually(async () => assert.ok((await slot.textContent()).includes(body.error.split('\n')[0]), formula));
      if (Number.isInteger(body.column)) {
        assert.equal(await slot.getAttribute('data-column'), String(body.column));
        assert.equal(await slot.locator('.caret').textContent(), ' '.repeat(body.column - 1) + '^');
        assert.equal(await page.locator('#formula').evaluate((e) => e.selectionStart), body.column - 1);
      }
      assert.equal(await hashOf(page), before, 'a refused formula changes nothing');
    }
    await page.fill('#formula', '((z*z)+c)');
    await page.click('#apply');
    await page.waitForFunction(() => location.hash.includes('formula=((z*z)%2Bc)'));
    await expectNoText(slot);
    await tilesLoaded(page);
    const tile = await centralTile(page);
    assert.equal(new URLSearchParams(tile.src.split('?')[1].replace(/\+/g, '%2B')).get('formula'), '((z*z)+c)');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('"Julia here" switches to the Julia set of the clicked point', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=2');
    const box = await mapBox(page);
    const x = Math.round(box.x + box.width * 0.3), y = Math.round(box.y + box.height * 0.35);
    const tile = await tileAt(page, x, y);
    const info = await tileInfo(tile.src);
    const s = (info.xmax - info.xmin) / 256;
    const expected = [info.xmin + (x - tile.x) * s, info.ymax - (y - tile.y) * s];
    await page.mouse.click(x, y, { button: 'right' });
    await page.locator('#menu-julia').click();
    await page.waitForFunction(() => location.hash.includes('family=julia'));
    const hash = await hashOf(page);
    const c = hashKey(hash, 'c').split(',').map(Number);
    assert.ok(Math.abs(c[0] - expected[0]) <= s && Math.abs(c[1] - expected[1]) <= s,
      `c ${c} for the clicked point ${expected}`);
    assert.equal(await page.locator('#family').inputValue(), 'julia');
    assert.equal(Number(await page.locator('#c-re').inputValue()), c[0]);
    assert.equal(Number(await page.locator('#c-im').inputValue()), c[1]);
    await tilesLoaded(page);
    const julia = await centralTile(page);
    assert.match(julia.src, /family=julia&c=[^&]+/);
    // Back returns to the Mandelbrot set where it was.
    await page.goBack();
    await page.waitForFunction(() => location.hash === '#center=-0.75,0&z=2');
    await eventually(async () => assert.equal(await page.locator('#family').inputValue(), 'mandelbrot'));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the Julia preview follows the cursor and ends on its last point', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=2');
    const box = await mapBox(page);
    for (let i = 0; i <= 20; i++)
      await page.mouse.move(box.x + 200 + i * 13, box.y + 200 + i * 7);
    await page.locator('#preview').waitFor({ state: 'visible' });
    await eventually(async () => {
      const cursor = await page.locator('#cursor').textContent();
      assert.equal(await page.locator('#preview-caption').textContent(), `Julia at c = ${cursor}`);
    });
    assert.ok(await page.locator('#preview-image').evaluate((img) => img.complete && img.naturalWidth > 0));
    await page.mouse.move(box.x + box.width + 50, box.y + 10);  // off the map
    await page.locator('#preview').waitFor({ state: 'hidden' });
    await page.context().close();
  });

  test('a stale preview never replaces a newer one', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=2');
    const box = await mapBox(page);
    // The first preview's answer is held back until the second has been
    // shown, then let through: the page must have dropped it.
    let first = null;
    let released;
    const releasedDone = new Promise((resolve) => { released = resolve; });
    await page.route('**/render.png?*', async (route) => {
      if (!first) { first = route; return; }
      await route.fulfill({ response: await route.fetch() });
      const held = first;
      first = { done: true };
      if (held.fulfill) {
        try { await held.fulfill({ response: await held.fetch() }); } catch { /* aborted by the page */ }
      }
      released();
    });
    await page.mouse.move(box.x + 200, box.y + 300);
    await eventually(async () => assert.ok(first));
    await page.mouse.move(box.x + 420, box.y + 250);
    await releasedDone;
    const cursor = await page.locator('#cursor').textContent();
    await eventually(async () => assert.equal(await page.locator('#preview-caption').textContent(), `Julia at c = ${cursor}`));
    // Once more after the held answer had every chance to land.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.locator('#preview-caption').textContent(), `Julia at c = ${cursor}`);
    await page.context().close();
  });

  test('a tile the server cannot render now is asked again and drawn', bounded, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const busy = new Set();
    await page.route('**/tile/**', async (route) => {
      const url = route.request().url();
      if (!busy.has(url)) {
        busy.add(url);
        await route.fulfill({ status: 503, headers: { 'Retry-After': '0' }, contentType: 'application/json',
          body: JSON.stringify({ error: 'every render slot is busy' }) });
      } else {
        await route.fulfill({ response: await route.fetch() });
      }
    });
    await page.goto(`${base}/#center=-0.75,0&z=2`);
    await page.waitForSelector('body[data-ready=true]');
    await tilesLoaded(page);
    assert.ok(busy.size > 3);
    const states = await page.locator('.leaflet-tile-container .fractal-tile').evaluateAll((ts) =>
      ts.map((t) => ({ src: t.dataset.src, loaded: t.classList.contains('leaflet-tile-loaded') })));
    for (const t of states) assert.ok(t.loaded, `${t.src} drawn after a 503`);
    const tile = await centralTile(page);
    const info = await tileInfo(tile.src);
    await eventually(async () => {
      const shot = decodePng(await page.screenshot({ clip: { x: tile.x, y: tile.y, width: 256, height: 256 } }));
      assert.equal(differingPixels(shot, decodePng(info.png)), 0);
    });
    await context.close();
  });

  test('a tile that does not come is hatched with its reason; failed ones are asked again, and a lost server is named', bounded, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    let refused = null, broken = null, gone = false, held = null;
    const asked = new Map();
    await page.route('**/*', async (route) => {
      const url = route.request().url();
      if (gone) { await route.abort('connectionrefused'); return; }
      if (!url.includes('/tile/')) { await route.fallback(); return; }
      asked.set(url, (asked.get(url) ?? 0) + 1);
      if (!refused) refused = url;
      else if (!broken) broken = url;
      if (url === refused) {
        await route.fulfill({ status: 422, contentType: 'application/json',
          body: JSON.stringify({ error: 'view: too deep for this test', key: 'view', value: '', allowed: '' }) });
      } else if (url === broken && asked.get(url) === 1) {
        await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'it broke' }) });
      } else if (url === broken && !held) {
        held = route;   // the second try waits, to be seen loading
      } else {
        await route.fulfill({ response: await route.fetch() });
      }
    });
    await page.goto(`${base}/#center=-0.75,0&z=2`);
    await page.waitForSelector('body[data-ready=true]');
    await tilesLoaded(page);
    const tileOf = (url) => page.locator(`.fractal-tile[data-src^="${new URL(url).pathname}?"]`);
    // Shown, hatched, with the reason on the tile and the server's words as its title.
    for (const [url, cls, reason, title] of [[refused, 'tile-refused', 'too deep for double precision here', 'view: too deep for this test'],
      [broken, 'tile-failed', 'not rendered (500)', 'it broke']]) {
      const tile = tileOf(url);
      assert.match(await tile.getAttribute('class'), new RegExp(cls));
      assert.equal(await tile.textContent(), reason);
      assert.equal(await tile.getAttribute('title'), title);
      assert.equal(await tile.evaluate((t) => getComputedStyle(t).visibility), 'visible');
      const box = await tile.boundingBox();
      const shot = decodePng(await page.screenshot({ clip: { x: box.x + 4, y: box.y + 4, width: 24, height: 24 } }));
      const colours = new Set();
      for (let i = 0; i < shot.rgb.length; i += 3) colours.add(shot.rgb.readUIntBE(i, 3));
      assert.ok(colours.size >= 2 && !colours.has(0), `${cls} is hatched, not black: ${[...colours]}`);
    }
    await page.screenshot({ path: path.join(os.tmpdir(), 'tavrin-page-hatched.png') });
    await eventually(async () => assert.equal(await page.locator('#tiles').textContent(), '1 failed, 1 too deep'));
    // A move asks the failed tile again (and shows it coming), never the refused one.
    await page.locator('#map').focus();
    await page.keyboard.press('ArrowLeft');
    await eventually(async () => assert.ok(held));
    await eventually(async () => assert.match(await page.locator('#tiles').textContent(), /^loading \d+ tiles?…/));
    await held.fulfill({ response: await held.fetch() });
    await eventually(async () => assert.match(await tileOf(broken).getAttribute('class'), /leaflet-tile-loaded/));
    assert.equal(await tileOf(broken).locator('img').count(), 1);
    assert.equal(asked.get(refused), 1);
    await eventually(async () => assert.equal(await page.locator('#tiles').textContent(), '1 too deep'));
    // No server: said, asked again every few seconds, and gone when it answers.
    gone = true;
    await page.keyboard.press('+');
    await page.locator('#connection').filter({ hasText: /does not answer/ }).waitFor();
    await eventually(async () => assert.match(await page.locator('#tiles').textContent(), /failed/));
    assert.match(await page.locator('.fractal-tile.tile-failed').first().textContent(), /no answer from the server/);
    gone = false;
    await page.locator('#connection').waitFor({ state: 'hidden' });
    await tilesLoaded(page);
    await eventually(async () => assert.equal(await page.locator('.fractal-tile.tile-failed').count(), 0));
    await context.close();
  });

  test('the map stops where its own arithmetic holds, and says so', bounded, async () => {
    const view = await (await fetch(`${base}/api/view?family=julia&center=0,0`)).json();
    const map = { width: 960, height: 776 };
    const deepest = pageMaxZoom(view.frame, 0, 0, map.width);
    assert.ok(view.max_zoom > deepest + 10, `the server renders deeper here (${view.max_zoom})`);
    const page = await openPage('#family=julia&center=0,0&z=52');
    const stop = page.locator('#notice').filter({ hasText: `The map stops at zoom ${deepest} here` });
    await stop.waitFor();
    assert.equal(hashKey(await hashOf(page), 'z'), String(deepest));
    assert.deepEqual((await page.locator('#map').boundingBox()).width, map.width);
    // + at the deepest zoom says it again and goes nowhere.
    await page.evaluate(() => { document.getElementById('notice').hidden = true; });
    await page.locator('#map').focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('+');
    await stop.waitFor();
    assert.equal(hashKey(await hashOf(page), 'z'), String(deepest));
    const zooms = await page.locator('.leaflet-tile-container .fractal-tile').evaluateAll((ts) =>
      ts.map((t) => Number(t.dataset.src.split('/')[2])));
    assert.ok(zooms.length > 0 && zooms.every((z) => z === deepest), String(zooms));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('past the deepest zoom the page says so and stays at the deepest zoom', bounded, async () => {
    const view = await (await fetch(`${base}/api/view?center=-0.75,0.1`)).json();
    const deepest = view.max_zoom;
    assert.ok(Number.isInteger(deepest) && deepest > 10, `max_zoom ${deepest}`);
    const notice = page => page.locator('#notice');

    const linked = await openPage('#center=-0.75,0.1&z=999');
    await assert.doesNotReject(notice(linked).filter({ hasText: /deeper than double precision allows here/i }).waitFor());
    await linked.waitForFunction((z) => location.hash.endsWith(`&z=${z}`), deepest);
    await linked.context().close();

    const page = await openPage(`#center=-0.75,0.1&z=${deepest}`);
    assert.equal(await notice(page).isVisible(), false);
    const box = await mapBox(page);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -240);
    await notice(page).filter({ hasText: /deeper than double precision allows here/i }).waitFor();
    assert.ok((await hashOf(page)).endsWith(`&z=${deepest}`));
    const zooms = await page.evaluate(() =>
      [...document.querySelectorAll('.leaflet-tile-container .fractal-tile')].map((t) => Number(t.dataset.src.split('/')[2])));
    assert.ok(zooms.every((z) => z <= deepest), String(zooms));
    await page.context().close();
  });

  test('a link the server refuses says why under its field and shows the plain Mandelbrot set', bounded, async () => {
    for (const [hash, key] of [['#iterations=0&center=0,0&z=4', 'iterations'], ['#family=nosuch', 'family'],
      ['#c=1,2,3&family=julia', 'c'], ['#supersample=8', 'supersample']]) {
      const answer = await (await fetch(`${base}/api/view?${hash.slice(1).split('&').filter((p) => !/^(center|z)=/.test(p)).join('&')}`)).json();
      assert.equal(answer.key, key, hash);
      const page = await openPage(hash);
      const slot = page.locator(`.error[data-for="${key}"]`);
      await eventually(async () => assert.equal(await slot.textContent(), answer.error, hash));
      assert.equal(await page.locator('#family').inputValue(), 'mandelbrot');
      assert.equal(hashKey(await hashOf(page), key), null, 'the refused value leaves the link');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  });

  // The command line is written by the server, each number in the fewest
  // digits that read back: -0.8, never -0.80000000000000004.
  test('the command of a view writes each number as short as it reads back', async () => {
    for (const query of ['family=julia', 'family=julia&c=-0.8,0.1&bounds=-0.8,0.1,-0.7,0.2&size=64x64']) {
      const { command } = await (await fetch(`${base}/api/view?${query}`)).json();
      for (const word of command.split(/[ ,]/).filter((w) => /^-?\d/.test(w) && !/x/.test(w)))
        assert.equal(word, String(Number(word)), `${word} in ${command}`);
    }
  });

  test('a link with a key twice is refused as the server refuses it; an exponent arrives whole', bounded, async () => {
    // [hash, the key named, what the message holds, the same query to the server]
    const table = [
      ['#iterations=5&iterations=6&center=0,0&z=2', 'iterations', "link: iterations is given twice ('5', then '6'); give it once",
        'iterations=5&iterations=6'],
      // The same value twice too.
      ['#family=julia&family=julia', 'family', "link: family is given twice ('julia', then 'julia'); give it once",
        'family=julia&family=julia'],
      ['#center=0,0&z=1&z=2', 'z', "link: z is given twice ('1', then '2'); give it once", null],
      // The server's own refusal of the centre, with the + it was sent.
      ['#center=1e%2B21,0&z=1', 'center', "'1e+21,0' puts the centre too far out", null],
    ];
    for (const [hash, key, message, query] of table) {
      if (query) {
        const body = await (await fetch(`${base}/api/view?${query}`)).json();
        assert.equal(body.key, key);
        assert.equal(body.error.replace(/^query:/, 'link:'), message, 'worded as the server words it');
      }
      const page = await openPage(hash);
      const slot = page.locator(`.error[data-for="${key}"], .error[data-for="other"]`);
      await eventually(async () => assert.ok((await slot.allTextContents()).some((t) => t.includes(message)),
        String(await slot.allTextContents())));
      assert.equal(await page.locator('#family').inputValue(), 'mandelbrot');
      assert.equal(hashKey(await hashOf(page), 'iterations'), null);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  });

  test('another power or formula opens on a view of its own set, uncut', bounded, async () => {
    const page = await openPage('#center=-1.2,0.3&z=5');
    // [field edits, the set's flags for the command line]
    const table = [
      [[['#power', '5']], ['--power', '5']],
      [[['#family', 'formula'], ['#formula', '((z³)+c)']], ['--formula', '((z³)+c)']],
    ];
    for (const [edits, flags] of table) {
      for (const [field, value] of edits) {
        if (field === '#family') await page.selectOption(field, value);
        else await page.fill(field, value);
      }
      const before = await hashOf(page);
      await page.click('#apply');
      await page.waitForFunction((h) => location.hash !== h, before);
      await tilesLoaded(page);
      const hash = await hashOf(page);
      const z = Number(hashKey(hash, 'z'));
      const map = await mapBox(page);
      const width = (3.5 / 2 ** z) * (map.width / 256);
      // The map's view at a quarter of its pixels: the set is there and
      // touches no edge.
      const w = Math.round(map.width / 4), h = Math.round(map.height / 4);
      const picture = await renderRgb([...flags, '--center', hashKey(hash, 'center'), '--view-width', String(width),
        '--size', `${w}x${h}`]);
      const black = (x, y) => picture.rgb.readUIntBE(3 * (y * w + x), 3) === 0;
      let inside = 0;
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (black(x, y)) inside++;
      assert.ok(inside > w * h / 30, `${hash}: the set is in the view (${inside} of ${w * h})`);
      for (let x = 0; x < w; x++) assert.ok(!black(x, 0) && !black(x, h - 1), `${hash}: cut at the top or bottom`);
      for (let y = 0; y < h; y++) assert.ok(!black(0, y) && !black(w - 1, y), `${hash}: cut at a side`);
      // Reset view comes back to it.
      await page.locator('#map').focus();
      await page.keyboard.press('+');
      await page.waitForFunction((h) => location.hash !== h, hash);
      await page.click('#reset-view');
      await page.waitForFunction((h) => location.hash === h, hash);
    }
    // A colour is the same set: the view stays.
    const before = await hashOf(page);
    await page.fill('#iterations', '99');
    await page.click('#apply');
    await page.waitForFunction(() => location.hash.includes('iterations=99'));
    assert.equal(hashKey(await hashOf(page), 'center'), hashKey(before, 'center'));
    assert.equal(hashKey(await hashOf(page), 'z'), hashKey(before, 'z'));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('on a narrow touch screen the panel starts folded, hints speak of touch, and a long press gives Julia here', bounded, async () => {
    const page = await openPage('#center=-0.75,0&z=1',
      { viewport: { width: 390, height: 700 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 });
    assert.equal(await page.locator('#panel').evaluate((p) => p.classList.contains('collapsed')), true);
    assert.equal(await page.locator('#panel-toggle').getAttribute('aria-expanded'), 'false');
    const map = await mapBox(page);
    assert.ok(map.width >= 390 - 40, `the map has the screen: ${map.width}`);
    await page.locator('#panel-toggle').tap();
    await page.locator('.hint-touch').waitFor();
    assert.match(await page.locator('.hint-touch').textContent(), /press and hold/);
    assert.equal(await page.locator('.hint-mouse').isVisible(), false);
    const panel = await page.locator('#panel').boundingBox();
    assert.ok(panel.x >= 0 && panel.x + panel.width <= 390, 'the open panel fits the screen');
    await page.locator('#panel-toggle').tap();
    await page.waitForFunction(() => document.getElementById('panel').classList.contains('collapsed'));
    // A long press: the finger down, held until the menu shows, then up.
    const cdp = await page.context().newCDPSession(page);
    // Near the right edge: the menu stays on the screen.
    const at = { x: Math.round(map.x + map.width - 20), y: Math.round(map.y + map.height * 0.4) };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at] });
    await page.locator('#menu').waitFor();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    assert.match(await page.locator('#menu-julia').textContent(), /^Julia here \(c = /);
    const item = await page.locator('#menu-julia').boundingBox();
    assert.ok(item.height >= 40, `a finger's menu item: ${item.height}`);
    assert.ok(item.x >= 0 && item.x + item.width <= map.x + map.width, `the menu on the screen: ${JSON.stringify(item)}`);
    await page.locator('#menu-julia').tap();
    await page.waitForFunction(() => location.hash.includes('family=julia'));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('"Save picture" as the window and "Copy command" give the screen\'s own pixels', bounded, async () => {
    const page = await openPage('#family=julia&c=-0.4,0.6&iterations=200&center=0.1,0.2&z=3',
      { acceptDownloads: true, permissions: ['clipboard-read', 'clipboard-write'] });
    const map = await mapBox(page);
    // Moved by a few pixels, as a person leaves it: the view is whatever
    // the drag left, not a round centre.
    await page.mouse.move(map.x + 300, map.y + 300);
    await page.mouse.down();
    await page.mouse.move(map.x + 263, map.y + 317, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(map.x + map.width + 100, map.y + 100);  // off the map: no preview
    await page.waitForFunction(() => !location.hash.includes('center=0.1,0.2'));
    await tilesLoaded(page);
    await page.selectOption('#save-size', 'window');
    assert.match(await page.locator('#save-note').textContent(), new RegExp(`screen's own pixels: ${map.width} x ${map.height}`));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = decodePng(await readFile(await download.path()));
    assert.deepEqual([saved.width, saved.height], [map.width, map.height]);
    // The picture is the screen's pixel grid (but under the zoom buttons).
    // A tile adds its pixel steps up from its own corner and the picture
    // from its corner, so a few pixels on the edge of a colour band may
    // differ in their last bit; a grid off by 1/100 of a pixel differs in
    // thousands.
    const control = await page.locator('.leaflet-control-zoom').boundingBox();
    await eventually(async () => {
      const shot = decodePng(await page.screenshot({ clip: map }));
      let differ = 0;
      for (let y = 0; y < map.height; y++) {
        for (let x = 0; x < map.width; x++) {
          if (x < control.x + control.width + 2 && y < control.y + control.height + 2) continue;
          const i = 3 * (y * map.width + x);
          if (shot.rgb.compare(saved.rgb, i, i + 3, i, i + 3) !== 0) differ++;
        }
      }
      assert.ok(differ <= map.width * map.height / 10000, `${differ} pixels of the picture differ from the screen`);
    });
    // The command renders the same picture.
    await page.locator('#copy-command').click();
    const command = await eventually(async () => {
      const text = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(text, /^tavrin render /);
      return text;
    });
    assert.match(await page.locator('#notice').textContent(), new RegExp(`screen's own pixels \\(${map.width} x ${map.height}\\)`));
    assert.equal(differingPixels(saved, await renderRgb(shellWords(command).slice(2))), 0, command);
    // At another size the picture keeps the view's centre and width, and
    // the page says it is not the screen's pixels.
    await page.goto(`${base}/#family=julia&c=-0.4,0.6&iterations=200&center=0.1,0.2&z=3`);
    await page.reload();
    await page.waitForSelector('body[data-ready=true]');
    await page.selectOption('#save-size', 'custom');
    assert.match(await page.locator('#save-note').textContent(), /the same view \(centre and width\) at this size/);
    await page.fill('#save-custom', '320x200');
    const [small] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const picture = decodePng(await readFile(await small.path()));
    assert.deepEqual([picture.width, picture.height], [320, 200]);
    const width = (3.6 / 2 ** 3) * (map.width / 256);  // the Julia family's frame at z = 3
    assert.equal(differingPixels(picture, await renderRgb(['--family', 'julia', '--c', '-0.4,0.6', '--iterations', '200',
      '--center', '0.1,0.2', '--view-width', String(width), '--size', '320x200'])), 0);
    await page.context().close();
  });
});

async function expectNoText(locator) {
  await eventually(async () => assert.equal((await locator.textContent()).trim(), ''));
}

// Splits a shell command line as sh would for plain words and quotes.
function shellWords(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (ch === "'") {
      const end = line.indexOf("'", i + 1);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (ch === '"') {
      let j = i + 1;
      let text = '';
      for (; line[j] !== '"'; j++) text += line[j] === '\\' ? line[++j] : line[j];
      word = (word ?? '') + text;
      i = j;
    } else if (ch === '\\') {
      word = (word ?? '') + line[++i];
    } else if (/\s/.test(ch)) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + ch;
    }
  }
  if (word !== null) words.push(word);
  return words;
}
