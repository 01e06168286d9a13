// The explorer: a Leaflet map of the fractal whose coordinates are the
// complex plane, a settings panel, and the whole view in the URL hash.
import { getJson, getBlob, isAbort, ServerError } from './api.js';
import {
  planeCrs, planeWidth, fittingZoom, formatCoordinate, shortestText, pageMaxZoom, setBox, zoomHolding, TILE,
} from './plane.js';
import { parseHash, formatHash, fractalQuery, queryString, juliaCounterpart, twiceMessage } from './state.js';
import { fractalLayer } from './tiles.js';
import { JuliaPreview, PREVIEW_SIZE } from './preview.js';
import { Panel } from './panel.js';

const L = window.L;
const $ = (id) => document.getElementById(id);
const DEEP_NOTICE = 'Deeper than double precision allows here';
// On a dense screen each tile covers 128 CSS pixels: the server's tile one
// level deeper, drawn one tile pixel per screen pixel.
const TILE_LEVEL_OFFSET = window.devicePixelRatio >= 1.5 ? 1 : 0;
const mapMaxZoom = (tileMaxZoom) => Math.max(0, tileMaxZoom - TILE_LEVEL_OFFSET);

const panel = new Panel($('panel'));
const preview = new JuliaPreview($('preview'), $('preview-image'), $('preview-caption'));

// What the map shows now.
const current = {
  fractal: {},      // the keys chosen, as in the hash
  resolved: null,   // the server's settings for them
  frame: null,      // {cx, cy, width}: the tile grid
  query: '',        // fractalQuery(fractal)
  layer: null,
  command: '',
};

const map = L.map('map', {
  crs: L.CRS.Simple,
  zoomSnap: 1,
  zoomDelta: 1,
  minZoom: 0,
  maxZoom: 0,
  wheelPxPerZoomLevel: 90,
  attributionControl: false,
  zoomControl: true,
  keyboard: true,
  boxZoom: true,
  doubleClickZoom: true,
  inertia: true,
  // A long press opens the menu of a point on every touch screen, not
  // only where the browser sends a contextmenu of its own.
  tapHold: L.Browser.touchNative,
});

// ---- notices --------------------------------------------------------------

let noticeTimer = null;
function notice(text, ms = 4000) {
  const box = $('notice');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { box.hidden = true; }, ms);
}

// The deepest map zoom here: the server's (what double precision renders)
// and the page's own (where its pixel arithmetic places tiles exactly).
const depth = { server: 0, page: 0 };

function deepNotice() {
  if (depth.page < depth.server)
    notice(`The map stops at zoom ${depth.page} here: deeper, its own arithmetic would misplace the tiles. `
      + 'tavrin render goes deeper: use Copy command and narrow its bounds.', 8000);
  else notice(`${DEEP_NOTICE}: this is the deepest zoom at this point.`);
}

function pageDepthAt(re, im) {
  const size = map.getSize();
  return pageMaxZoom(current.frame, re, im, Math.max(size.x, size.y));
}

const atDeepest = () => map.getZoom() >= map.getMaxZoom();

// Leaflet quietly ignores a zoom past maxZoom; say why nothing happens.
const container = map.getContainer();
container.addEventListener('wheel', (e) => { if (e.deltaY < 0 && atDeepest()) deepNotice(); }, { passive: true });
container.addEventListener('keydown', (e) => {
  if ((e.key === '+' || e.key === '=') && atDeepest()) deepNotice();
});
map.on('dblclick', () => { if (atDeepest()) deepNotice(); });
map.on('boxzoomend', () => { if (atDeepest()) deepNotice(); });
container.querySelector('.leaflet-control-zoom-in')
  ?.addEventListener('click', () => { if (atDeepest()) deepNotice(); });

// ---- the view -------------------------------------------------------------

function pixelStep() {
  if (!current.frame) return NaN;
  return current.frame.width / 2 ** map.getZoom() / TILE;
}

function visibleWidth() {
  return planeWidth(current.frame, map.getZoom(), map.getSize().x);
}

function centerText() {
  const c = map.getCenter();
  const step = pixelStep();
  return [formatCoordinate(c.lng, step), formatCoordinate(c.lat, step)];
}

// The screen's own pixels: the rectangle of the tile pixels under the map,
// counted from the frame's corner as the tiles' are, and their number (on
// a dense screen, tiles one level deeper give two pixels a CSS pixel).
function screenView() {
  const z = map.getZoom();
  const f = 2 ** TILE_LEVEL_OFFSET;
  const size = map.getSize();
  const corner = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin()).round();
  const step = current.frame.width / 2 ** (z + TILE_LEVEL_OFFSET) / TILE;
  const left = current.frame.cx - current.frame.width / 2, top = current.frame.cy + current.frame.width / 2;
  const x0 = corner.x * f, y0 = corner.y * f, w = size.x * f, h = size.y * f;
  const bounds = [left + x0 * step, top - (y0 + h) * step, left + (x0 + w) * step, top - y0 * step];
  return { bounds: bounds.map(shortestText).join(','), size: `${w}x${h}` };
}

// The query of the view: with no size, the screen's own pixels; with one,
// the same centre and width at that size.
function viewQuery(size) {
  const fractal = current.query ? current.query + '&' : '';
  if (!size) {
    const screen = screenView();
    return fractal + queryString([['bounds', screen.bounds], ['size', screen.size]]);
  }
  const [re, im] = centerText();
  return fractal + queryString([['center', `${re},${im}`], ['view-width', shortestText(visibleWidth())], ['size', size]]);
}

function showViewStatus() {
  $('view-width').textContent = `width ${visibleWidth().toPrecision(6)}`;
  const family = current.resolved ? panel.family(current.resolved.family) : null;
  const familyWidth = family?.view_width ?? current.frame.width;
  const zoom = familyWidth / visibleWidth();
  $('zoom-level').textContent = `zoom ${zoom >= 1e4 ? zoom.toExponential(3) : zoom.toPrecision(4)}`;
}

// The hash follows the view once it settles: a new history entry for each
// place the person went to, a replaced one when the page itself corrected
// the link (defaults, a zoom past the deepest).
let hashTimer = null;
let replaceNext = false;
let appliedHash = null;  // the hash the map shows
function scheduleHash() {
  clearTimeout(hashTimer);
  hashTimer = setTimeout(writeHash, 250);
}

function writeHash() {
  clearTimeout(hashTimer);
  const hash = formatHash(current.fractal, centerText(), map.getZoom());
  if (hash === location.hash) { replaceNext = false; return; }
  if (replaceNext) history.replaceState(null, '', hash);
  else history.pushState(null, '', hash);
  replaceNext = false;
  appliedHash = hash;
}

// The command and the deepest zoom of the settled view.
let viewController = null;
let viewTimer = null;
function scheduleViewRefresh() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(refreshView, 200);
}

async function refreshView() {
  viewController?.abort();
  const controller = new AbortController();
  viewController = controller;
  try {
    const view = await getJson('/api/view', viewQuery(), controller.signal);
    if (viewController !== controller) return;
    current.command = view.command;
    $('command').value = view.command;
    serverAnswered();
    depth.server = mapMaxZoom(view.max_zoom);
    applyDepth();
  } catch (e) {
    if (isAbort(e) || viewController !== controller) return;
    if (e instanceof ServerError && e.status === 422) {
      deepNotice();
      map.setZoom(Math.max(0, map.getZoom() - 1));
    } else {
      $('command').value = '';
      if (!(e instanceof ServerError)) serverGone();
    }
  }
}

function applyDepth() {
  const z = Math.min(depth.server, depth.page);
  if (z === map.getMaxZoom()) return;
  if (map.getZoom() > z) deepNotice();
  map.setMaxZoom(z);
}

map.on('moveend', () => {
  if (!current.frame) return;
  const c = map.getCenter();
  depth.page = pageDepthAt(c.lng, c.lat);
  applyDepth();
  showViewStatus();
  scheduleHash();
  scheduleViewRefresh();
  current.layer?.retryFailed();
});

// ---- tiles and the server ---------------------------------------------------

function showTileStatus() {
  const counts = current.layer?.counts() ?? { loading: 0, failed: 0, refused: 0 };
  const parts = [];
  if (counts.loading) parts.push(`loading ${counts.loading} tile${counts.loading === 1 ? '' : 's'}…`);
  if (counts.failed) parts.push(`${counts.failed} failed`);
  if (counts.refused) parts.push(`${counts.refused} too deep`);
  $('tiles').textContent = parts.join(', ');
  document.body.classList.toggle('tiles-loading', counts.loading > 0);
}

// With no server, the page asks every few seconds and says so; when it
// answers again, the tiles that failed are asked again.
let probeTimer = null;
function serverGone() {
  const box = $('connection');
  if (!box.hidden) return;
  box.textContent = `The tavrin server at ${location.host} does not answer: it may have stopped. `
    + 'The page asks again every few seconds.';
  box.hidden = false;
  const probe = async () => {
    try {
      const response = await fetch('/api/families', { cache: 'no-store' });
      if (response.ok) { serverAnswered(); return; }
    } catch { /* still gone */ }
    probeTimer = setTimeout(probe, 3000);
  };
  clearTimeout(probeTimer);
  probeTimer = setTimeout(probe, 3000);
}

function serverAnswered() {
  const box = $('connection');
  if (box.hidden) return;
  clearTimeout(probeTimer);
  box.hidden = true;
  current.layer?.retryFailed();
  scheduleViewRefresh();
}

// ---- switching fractals ---------------------------------------------------

const sameFrame = (a, b) => a && b && a.cx === b.cx && a.cy === b.cy && a.width === b.width;

// Resolves `fractal` with the server and shows it at `center` (the plane
// point, or the frame's centre when null) and map zoom `z` (or the zoom
// that fits the frame). Throws the server's refusal, leaving the map as it was.
// Only the latest call shows anything: back pressed twice quickly must end
// on the second place, whichever answer comes first.
let showCount = 0;
async function show(fractal, center, z, { replace = false } = {}) {
  const query = fractalQuery(fractal);
  const centerPart = center ? queryString([['center', `${shortestText(center[0])},${shortestText(center[1])}`]]) : '';
  const count = ++showCount;
  const view = await getJson('/api/view', [query, centerPart].filter(Boolean).join('&'));
  if (count !== showCount) return;
  const frame = view.frame;
  if (!center && ownsNoView(fractal, view.settings)) {
    const home = await homeView(query, frame, fractal, view.settings);
    if (count !== showCount) return;
    center = home.center;
    z ??= home.zoom;
  }
  if (!sameFrame(frame, current.frame)) map.options.crs = planeCrs(L, frame);
  current.fractal = fractal;
  current.resolved = view.settings;
  current.frame = frame;
  current.command = view.command;
  $('command').value = view.command;
  const newLayer = query !== current.query || !current.layer;
  if (newLayer) {
    current.layer?.remove();
    current.layer = null;
  }
  current.query = query;
  let zoom = z ?? fittingZoom(map.getSize().x, map.getSize().y);
  depth.server = mapMaxZoom(view.max_zoom);
  depth.page = pageDepthAt(center ? center[0] : frame.cx, center ? center[1] : frame.cy);
  const maxZoom = Math.min(depth.server, depth.page);
  if (zoom > maxZoom) {
    deepNotice();
    zoom = maxZoom;
    replace = true;
  }
  map.options.maxZoom = maxZoom;
  replaceNext = replace;
  map.setView(L.latLng(center ? center[1] : frame.cy, center ? center[0] : frame.cx), zoom, { reset: true });
  map.fire('zoomlevelschange');
  if (newLayer) {
    current.layer = fractalLayer(L, query, TILE_LEVEL_OFFSET)
      .on('toodeep', deepNotice).on('tilestate', showTileStatus).on('servergone', serverGone).addTo(map);
  }
  panel.fill(view.settings, fractal);
  panel.clearErrors();
  document.title = `${fractal.preset ?? (view.settings.family === 'formula' ? view.settings.formula : view.settings.family)} · Tavrin explorer`;
  preview.setSource(juliaQuery());
  writeHash();
}

// The family's view is drawn for power 2; another power or a formula is
// another shape, that view may cut it off. A preset's view is its own.
function ownsNoView(fractal, settings) {
  if (fractal.preset) return false;
  if (settings.family === 'formula') return true;
  return !!panel.family(settings.family)?.takes_power && settings.power !== 2;
}

// Where the fractal opens and Reset view goes: the frame's view, or for
// another power or formula the view of its own set.
async function homeView(query, frame, fractal, settings) {
  const own = ownsNoView(fractal, settings) ? await ownView(query, frame) : null;
  if (!own) return { center: [frame.cx, frame.cy], zoom: fittingZoom(map.getSize().x, map.getSize().y) };
  return { center: [own.cx, own.cy], zoom: zoomHolding(frame, own.width, map.getSize().x, map.getSize().y) };
}

// The view of the set itself, found in a small picture of twice the
// frame; null when the picture shows no set (the frame's view stays).
const OWN_VIEW_SIDE = 128;
async function ownView(query, frame) {
  try {
    const q = queryString([['center', `${shortestText(frame.cx)},${shortestText(frame.cy)}`],
      ['view-width', shortestText(2 * frame.width)], ['size', `${OWN_VIEW_SIDE}x${OWN_VIEW_SIDE}`], ['supersample', 1]]);
    const blob = await getBlob('/render.png', [query.replace(/(^|&)supersample=[^&]*/, ''), q].filter(Boolean).join('&'));
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(OWN_VIEW_SIDE, OWN_VIEW_SIDE);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const rgba = context.getImageData(0, 0, OWN_VIEW_SIDE, OWN_VIEW_SIDE).data;
    return setBox(rgba, OWN_VIEW_SIDE, frame.cx, frame.cy, 2 * frame.width);
  } catch (e) {
    if (e instanceof ServerError || e instanceof TypeError) return null;
    throw e;
  }
}

// The /render.png query of the Julia set at c for the preview, or null.
function juliaQuery() {
  const julia = current.resolved && juliaCounterpart(current.fractal, current.resolved);
  if (!julia) return null;
  return (re, im) => `${fractalQuery({ ...julia, c: `${re},${im}`, supersample: undefined })}&size=${PREVIEW_SIZE}`;
}

function juliaHere(latlng) {
  const julia = juliaCounterpart(current.fractal, current.resolved);
  if (!julia) return;
  const step = pixelStep();
  julia.c = `${formatCoordinate(latlng.lng, step)},${formatCoordinate(latlng.lat, step)}`;
  show(julia, null, null).catch((e) => panel.showError(e));
}

// The state of the hash; a link the server refuses shows why and falls
// back to the plain Mandelbrot set.
async function showHash() {
  if (location.hash === appliedHash) return;
  appliedHash = location.hash;
  const state = parseHash(location.hash);
  if (state.unknown.length) notice(`Ignored in the link: ${state.unknown.join(', ')}`);
  try {
    if (state.twice) {
      throw new ServerError(400, { error: twiceMessage(state.twice), key: state.twice.key,
        value: state.twice.second, allowed: 'each setting once' });
    }
    await show(state.fractal, state.center, state.z, { replace: true });
  } catch (e) {
    if (!(e instanceof ServerError)) throw e;
    await show({}, null, null, { replace: true });
    panel.showError(e);
    notice(`The link's settings were refused: ${e.message}`, 8000);
  }
}

window.addEventListener('popstate', () => showHash());
window.addEventListener('hashchange', () => showHash());

// ---- the panel ------------------------------------------------------------

const form = $('panel');
form.addEventListener('submit', (e) => {
  e.preventDefault();
  const family = $('family').value;
  // Other families apply as soon as they are picked; a formula waits for
  // its text, and starts from its own view.
  const switching = family !== current.resolved.family;
  const changes = panel.changes();
  const fractal = { ...(switching ? {} : current.fractal), ...changes };
  if (changes.palette === '') {
    // The wheel: no palette, and no colouring left over from a link.
    delete fractal.palette;
    delete fractal.colouring;
  }
  if (family === 'formula') {
    delete fractal.family;
    delete fractal.preset;
  } else {
    delete fractal.formula;
    delete fractal.mode;
  }
  // Another power or formula is another set, with a place of its own.
  const reframe = switching || 'power' in changes || 'formula' in changes
    || (family === 'formula' && (fractal.mode ?? 'mandel') !== current.resolved.mode);
  const center = map.getCenter();
  show(fractal, reframe ? null : [center.lng, center.lat], reframe ? null : map.getZoom())
    .catch((err) => panel.showError(err));
});

// A palette applies as soon as it is picked, its strip showing it first.
$('palette').addEventListener('change', () => {
  panel.showPalette();
  form.requestSubmit();
});

// A new family or preset starts from its own view.
$('family').addEventListener('change', () => {
  const family = $('family').value;
  panel.updateEnabled();
  if (family === 'formula') {
    if (!$('formula').value.trim()) $('formula').value = '((z*z)+c)';
    $('formula').focus();
    return;  // the formula is applied with Apply or Enter
  }
  show({ family }, null, null).catch((e) => panel.showError(e));
});
$('preset').addEventListener('change', () => {
  const preset = $('preset').value;
  const fractal = preset ? { preset } : { family: current.resolved.family };
  show(fractal, null, null).catch((e) => panel.showError(e));
});
$('mode').addEventListener('change', () => panel.updateEnabled());
$('reset-view').addEventListener('click', async () => {
  const count = showCount;
  const home = await homeView(current.query, current.frame, current.fractal, current.resolved);
  if (count === showCount) map.setView(L.latLng(home.center[1], home.center[0]), home.zoom);
});
$('panel-toggle').addEventListener('click', () => panel.toggle());
panel.onToggle = () => map.invalidateSize();
// On a narrow screen the map comes first; the panel opens on request.
if (window.matchMedia('(max-width: 640px)').matches) panel.toggle();

// ---- picture and command --------------------------------------------------

// What the picture will be: the screen's own pixels, or the same view
// (centre and width) at another size, which is not pixel for pixel the map.
function showSaveNote() {
  const choice = $('save-size').value;
  $('save-custom').hidden = choice !== 'custom';
  $('save-note').textContent = choice === 'window'
    ? `the screen's own pixels: ${current.frame ? screenView().size.replace('x', ' x ') : 'the map'}, as the map shows them`
    : 'the same view (centre and width) at this size: not the screen\'s pixels';
}
$('save-size').addEventListener('change', showSaveNote);
map.on('moveend resize', showSaveNote);

$('save').addEventListener('click', async () => {
  const choice = $('save-size').value;
  const asWindow = choice === 'window';
  const size = asWindow ? screenView().size : choice === 'custom' ? $('save-custom').value.trim() : choice;
  const button = $('save');
  const slot = form.querySelector('.error[data-for="save"]');
  slot.textContent = '';
  button.disabled = true;
  button.textContent = 'Rendering…';
  try {
    const blob = await getBlob('/render.png', viewQuery(asWindow ? undefined : size));
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `${current.fractal.preset ?? current.resolved.family}-${size}.png`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (e) {
    slot.textContent = e.message;
  } finally {
    button.disabled = false;
    button.textContent = 'Save picture';
  }
});

// The command is asked for the view as it is now, on a request of its own:
// a refresh started by the last move may abort the shared one, and the
// field may still hold the command of an earlier view.
$('copy-command').addEventListener('click', async () => {
  let text = $('command').value;
  try {
    text = (await getJson('/api/view', viewQuery())).command;
    $('command').value = text;
  } catch {
    // The field's command is the best there is; the refresh shows the fault.
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    $('command').select();
    document.execCommand('copy');
  }
  notice(`Copied the command of the screen's own pixels (${screenView().size.replace('x', ' x ')})`, 2000);
});

// ---- the cursor -----------------------------------------------------------

function pointLabel(latlng) {
  const step = pixelStep();
  const re = formatCoordinate(latlng.lng, step);
  const im = formatCoordinate(latlng.lat, step);
  return `${re} ${im.startsWith('-') ? '−' : '+'} ${im.replace(/^-/, '')}i`;
}

map.on('mousemove', (e) => {
  if (!current.frame) return;
  $('cursor').textContent = pointLabel(e.latlng);
  $('cursor').dataset.re = String(e.latlng.lng);
  $('cursor').dataset.im = String(e.latlng.lat);
  if (preview.query) preview.show([e.latlng.lng, e.latlng.lat], pointLabel(e.latlng));
});
// The count under a resting cursor: the counts of its tile (256 x 256
// little-endian uint32 from /counts/, in the tile grid's own arithmetic),
// the last few tiles kept.
const COUNT_TILES = 8;
const countTiles = new Map();  // url -> Promise<DataView | null>
let countTimer = null;
let countAsked = 0;

function countTile(url) {
  if (!countTiles.has(url)) {
    countTiles.set(url, fetch(url).then((r) => (r.ok ? r.arrayBuffer() : null))
      .then((b) => (b && b.byteLength === TILE * TILE * 4 ? new DataView(b) : null)).catch(() => null));
    if (countTiles.size > COUNT_TILES) countTiles.delete(countTiles.keys().next().value);
  }
  return countTiles.get(url);
}

async function showCountAt(re, im) {
  const asked = ++countAsked;
  const { frame } = current;
  const z = map.getZoom() + TILE_LEVEL_OFFSET;
  const s = frame.width / 2 ** z;
  const left = frame.cx - frame.width / 2, top = frame.cy + frame.width / 2;
  const x = Math.floor((re - left) / s), y = Math.floor((top - im) / s);
  const clamp = (v) => Math.max(0, Math.min(TILE - 1, v));
  const col = clamp(Math.floor(((re - (left + x * s)) / s) * TILE));
  const row = clamp(Math.floor((((top - y * s) - im) / s) * TILE));
  const data = await countTile(`/counts/${z}/${x}/${y}.bin?${current.query}`);
  if (asked !== countAsked) return;
  const n = data ? data.getUint32(4 * (row * TILE + col), true) : null;
  const bound = current.resolved?.iterations;
  $('count').textContent = n === null ? '' : n >= bound ? `count ${n} (inside)` : `count ${n}`;
  $('count').dataset.count = n === null ? '' : String(n);
}

map.on('mousemove', (e) => {
  if (!current.frame) return;
  clearTimeout(countTimer);
  countTimer = setTimeout(() => showCountAt(e.latlng.lng, e.latlng.lat), 120);
});
map.on('mouseout', () => preview.hide());
map.on('movestart', () => hideMenu());

const menu = $('menu');
let menuPoint = null;
function hideMenu() { menu.hidden = true; }
map.on('contextmenu', (e) => {
  menuPoint = e.latlng;
  $('menu-julia').disabled = !juliaCounterpart(current.fractal, current.resolved);
  $('menu-julia').textContent = `Julia here (c = ${pointLabel(e.latlng)})`;
  menu.hidden = false;
  // Kept inside the map: on a narrow screen a point near the edge would
  // put the menu off it.
  const size = map.getSize();
  menu.style.left = `${Math.max(0, Math.min(e.containerPoint.x, size.x - menu.offsetWidth))}px`;
  menu.style.top = `${Math.max(0, Math.min(e.containerPoint.y, size.y - menu.offsetHeight))}px`;
});
map.on('click', hideMenu);
document.addEventListener('keydown', (e) => { if (e.key === 'Escape') hideMenu(); });
$('menu-julia').addEventListener('click', () => { hideMenu(); juliaHere(menuPoint); });
$('menu-center').addEventListener('click', () => { hideMenu(); map.panTo(menuPoint); });
// J over the map: Julia at the cursor.
let lastCursor = null;
map.on('mousemove', (e) => { lastCursor = e.latlng; });
container.addEventListener('keydown', (e) => {
  if ((e.key === 'j' || e.key === 'J') && lastCursor) juliaHere(lastCursor);
});

// ---- start ----------------------------------------------------------------

async function start() {
  try {
    const catalogue = await getJson('/api/families');
    panel.setCatalogue(catalogue.families, catalogue.presets, catalogue.limits, catalogue.palettes);
    await showHash();
    document.body.dataset.ready = 'true';
  } catch (e) {
    notice(`Cannot reach the tavrin server: ${e.message}`, 600000);
    throw e;
  }
}

start();
