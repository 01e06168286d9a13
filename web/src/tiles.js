// The fractal as a Leaflet layer: each tile is one fetch of
// /tile/{z}/{x}/{y}.png with the fractal's query. Tiles that leave the view
// are aborted and a full server queue (503) is asked again a few times.
// A tile that does not come shows why, hatched, never as black (which is
// the colour of the set): refused (422, deeper than double precision) or
// failed (busy, an error, no server). Failed tiles are asked again when the
// view changes; refused ones would be refused again.
import { retryDelay } from './api.js';

const MAX_RETRIES = 4;

// What a hatched tile says, short enough for a tile; the server's own
// message is its title.
function reasonOf(status) {
  if (status === 422) return 'too deep for double precision here';
  if (status === 503) return 'server busy: asked again when the view moves';
  if (status === 0) return 'no answer from the server';
  return `not rendered (${status})`;
}

async function messageOf(response) {
  try {
    const text = await response.text();
    try { return JSON.parse(text).error ?? text; } catch { return text; }
  } catch {
    return '';
  }
}

// `levelOffset` 1 draws the tiles of map zoom z + 1 at 128 CSS pixels each.
// The layer fires 'tilestate' when a tile starts, arrives or fails, and
// 'servergone' when a request found no server.
export function fractalLayer(L, query, levelOffset = 0) {
  const FractalLayer = L.GridLayer.extend({
    createTile(coords, done) {
      const tile = document.createElement('div');
      tile.className = 'fractal-tile';
      tile.dataset.src = `/tile/${coords.z + levelOffset}/${coords.x}/${coords.y}.png?${query}`;
      this._fetchTile(tile, done);
      return tile;
    },

    // Fetches into `tile`; `done` is Leaflet's callback the first time and
    // null when a failed tile is asked again.
    _fetchTile(tile, done) {
      const url = tile.dataset.src;
      const controller = new AbortController();
      tile._controller = controller;
      this._setState(tile, 'loading');
      const fail = (status, message) => {
        this._setState(tile, status === 422 ? 'refused' : 'failed', reasonOf(status), message);
        if (status === 422) this.fire('toodeep');
        done?.(new Error(`tile ${url}: ${status || 'no answer'}`), tile);
      };
      const attempt = async (n) => {
        let response;
        try {
          response = await fetch(url, { signal: controller.signal });
        } catch (e) {
          if (e.name === 'AbortError') return;
          fail(0, e.message);
          this.fire('servergone');
          return;
        }
        if (response.status === 503 && n < MAX_RETRIES) {
          setTimeout(() => { if (!controller.signal.aborted) attempt(n + 1); }, retryDelay(response, n));
          return;
        }
        if (!response.ok) {
          const message = await messageOf(response);
          if (!controller.signal.aborted) fail(response.status, message);
          return;
        }
        try {
          const blob = await response.blob();
          const img = document.createElement('img');
          img.alt = '';
          img.setAttribute('role', 'presentation');
          img.onload = () => {
            if (controller.signal.aborted) return;
            tile.replaceChildren(img);
            tile.removeAttribute('title');
            this._setState(tile, 'loaded');
            if (done) done(null, tile);
            else tile.classList.add('leaflet-tile-loaded');
          };
          img.onerror = () => fail(200, 'not a picture');
          tile._objectUrl = URL.createObjectURL(blob);
          img.src = tile._objectUrl;
        } catch (e) {
          if (e.name !== 'AbortError') fail(0, e.message);
        }
      };
      attempt(0);
    },

    _setState(tile, state, reason = '', message = '') {
      tile.classList.toggle('tile-loading', state === 'loading');
      tile.classList.toggle('tile-refused', state === 'refused');
      tile.classList.toggle('tile-failed', state === 'failed');
      if (state === 'refused' || state === 'failed') {
        const label = document.createElement('span');
        label.className = 'tile-reason';
        label.textContent = reason;
        tile.replaceChildren(label);
        tile.title = message || reason;
        tile.dataset.reason = reason;
      } else {
        delete tile.dataset.reason;
      }
      this.fire('tilestate');
    },

    // The failed tiles still in the map, asked again.
    retryFailed() {
      for (const { el } of Object.values(this._tiles ?? {}))
        if (el.classList.contains('tile-failed')) this._fetchTile(el, null);
    },

    // How many tiles of the map are on their way, and how many failed.
    counts() {
      const out = { loading: 0, failed: 0, refused: 0 };
      for (const { el } of Object.values(this._tiles ?? {})) {
        if (el.classList.contains('tile-loading')) out.loading++;
        else if (el.classList.contains('tile-failed')) out.failed++;
        else if (el.classList.contains('tile-refused')) out.refused++;
      }
      return out;
    },
  });
  const layer = new FractalLayer({ tileSize: 256 >> levelOffset, noWrap: true, keepBuffer: 2 });
  layer.on('tileunload', (e) => {
    e.tile._controller?.abort();
    if (e.tile._objectUrl) URL.revokeObjectURL(e.tile._objectUrl);
    layer.fire('tilestate');
  });
  return layer;
}
