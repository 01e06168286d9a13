// The explorer: a Leaflet map of the fractal whose coordinates are the
// complex plane, a settings panel, and the whole view in the URL hash.
import { getJson, getBlob, isAbort, ServerError } from './api.js';
import { planeCrs, planeWidth, fittingZoom, formatCoordinate, TILE } from './plane.js';
import { parseHash, formatHash, fractalQuery, juliaCounterpart } from './state.js';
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

function deepNotice() {
  notice(`${DEEP_NOTICE}: this is the deepest zoom at this point.`);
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

function viewQuery(size) {
  const [re, im] = centerText();
  const width = visibleWidth();
  const s = size ?? `${map.getSize().x}x${map.getSize().y}`;
  return `${current.query ? current.query + '&' : ''}center=${re},${im}&view-width=${width}&size=${s}`;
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
    setMaxZoom(mapMaxZoom(view.max_zoom));
  } catch (e) {
    if (isAbort(e) || viewController !== controller) return;
    if (e instanceof ServerError && e.status === 422) {
      deepNotice();
      map.setZoom(Math.max(0, map.getZoom() - 1));
    } else {
      $('command').value = '';
    }
  }
}

function setMaxZoom(z) {
  if (z === map.getMaxZoom()) return;
  if (map.getZoom() > z) deepNotice();
  map.setMaxZoom(z);
}

map.on('moveend', () => {
  if (!current.frame) return;
  showViewStatus();
  scheduleHash();
  scheduleViewRefresh();
});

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
  const centerPart = center ? `center=${center[0]},${center[1]}` : '';
  const count = ++showCount;
  const view = await getJson('/api/view', [query, centerPart].filter(Boolean).join('&'));
  if (count !== showCount) return;
  const frame = view.frame;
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
  const maxZoom = mapMaxZoom(view.max_zoom);
  if (zoom > maxZoom) {
    deepNotice();
    zoom = maxZoom;
    replace = true;
  }
  map.options.maxZoom = maxZoom;
  replaceNext = replace;
  map.setView(L.latLng(center ? center[1] : frame.cy, center ? center[0] : frame.cx), zoom, { reset: true });
  map.fire('zoomlevelschange');
  if (newLayer) current.layer = fractalLayer(L, query, TILE_LEVEL_OFFSET).on('toodeep', deepNotice).addTo(map);
  panel.fill(view.settings, fractal);
  panel.clearErrors();
  document.title = `${fractal.preset ?? (view.settings.family === 'formula' ? view.settings.formula : view.settings.family)} · Tavrin explorer`;
  preview.setSource(juliaQuery());
  writeHash();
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
  const fractal = { ...(switching ? {} : current.fractal), ...panel.changes() };
  if (family === 'formula') {
    delete fractal.family;
    delete fractal.preset;
  } else {
    delete fractal.formula;
    delete fractal.mode;
  }
  const reframe = switching || (family === 'formula' && (fractal.mode ?? 'mandel') !== current.resolved.mode);
  const center = map.getCenter();
  show(fractal, reframe ? null : [center.lng, center.lat], reframe ? null : map.getZoom())
    .catch((err) => panel.showError(err));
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
$('reset-view').addEventListener('click', () => {
  map.setView(L.latLng(current.frame.cy, current.frame.cx), fittingZoom(map.getSize().x, map.getSize().y));
});
$('panel-toggle').addEventListener('click', () => panel.toggle());
panel.onToggle = () => map.invalidateSize();

// ---- picture and command --------------------------------------------------

$('save-size').addEventListener('change', () => {
  $('save-custom').hidden = $('save-size').value !== 'custom';
});

$('save').addEventListener('click', async () => {
  const choice = $('save-size').value;
  const size = choice === 'window' ? `${map.getSize().x}x${map.getSize().y}`
    : choice === 'custom' ? $('save-custom').value.trim() : choice;
  const button = $('save');
  const slot = form.querySelector('.error[data-for="save"]');
  slot.textContent = '';
  button.disabled = true;
  button.textContent = 'Rendering…';
  try {
    const blob = await getBlob('/render.png', viewQuery(size));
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
  notice('Copied the command of this view', 2000);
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
map.on('mouseout', () => preview.hide());
map.on('movestart', () => hideMenu());

const menu = $('menu');
let menuPoint = null;
function hideMenu() { menu.hidden = true; }
map.on('contextmenu', (e) => {
  menuPoint = e.latlng;
  $('menu-julia').disabled = !juliaCounterpart(current.fractal, current.resolved);
  $('menu-julia').textContent = `Julia here (c = ${pointLabel(e.latlng)})`;
  menu.style.left = `${e.containerPoint.x}px`;
  menu.style.top = `${e.containerPoint.y}px`;
  menu.hidden = false;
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
    panel.setCatalogue(catalogue.families, catalogue.presets, catalogue.limits);
    await showHash();
    document.body.dataset.ready = 'true';
  } catch (e) {
    notice(`Cannot reach the tavrin server: ${e.message}`, 600000);
    throw e;
  }
}

start();
