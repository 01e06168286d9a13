// The fractal as a Leaflet layer: each tile is one fetch of
// /tile/{z}/{x}/{y}.png with the fractal's query. Tiles that leave the view
// are aborted, a full server queue (503) is asked again later, and a tile
// deeper than double precision allows (422) is reported, never drawn.
import { retryDelay } from './api.js';

const MAX_RETRIES = 4;

// `levelOffset` 1 draws the tiles of map zoom z + 1 at 128 CSS pixels each.
export function fractalLayer(L, query, levelOffset = 0) {
  const FractalLayer = L.GridLayer.extend({
    createTile(coords, done) {
      const tile = document.createElement('img');
      tile.alt = '';
      tile.setAttribute('role', 'presentation');
      const url = `/tile/${coords.z + levelOffset}/${coords.x}/${coords.y}.png?${query}`;
      tile.dataset.src = url;
      const controller = new AbortController();
      tile._controller = controller;
      const attempt = async (n) => {
        let response;
        try {
          response = await fetch(url, { signal: controller.signal });
        } catch (e) {
          if (e.name !== 'AbortError') { tile.classList.add('tile-failed'); done(e, tile); }
          return;
        }
        if (response.status === 503 && n < MAX_RETRIES) {
          setTimeout(() => { if (!controller.signal.aborted) attempt(n + 1); }, retryDelay(response, n));
          return;
        }
        if (!response.ok) {
          // Too deep: a hatched square, never the noise of lost precision.
          tile.classList.add(response.status === 422 ? 'tile-refused' : 'tile-failed');
          if (response.status === 422) this.fire('toodeep', { coords });
          done(new Error(`tile ${url}: ${response.status}`), tile);
          return;
        }
        try {
          const blob = await response.blob();
          tile.onload = () => done(null, tile);
          tile.onerror = () => { tile.classList.add('tile-failed'); done(new Error(`tile ${url}: not a picture`), tile); };
          tile._objectUrl = URL.createObjectURL(blob);
          tile.src = tile._objectUrl;
        } catch (e) {
          if (e.name !== 'AbortError') done(e, tile);
        }
      };
      attempt(0);
      return tile;
    },
  });
  const layer = new FractalLayer({ tileSize: 256 >> levelOffset, noWrap: true, keepBuffer: 2 });
  layer.on('tileunload', (e) => {
    e.tile._controller?.abort();
    if (e.tile._objectUrl) URL.revokeObjectURL(e.tile._objectUrl);
  });
  return layer;
}
