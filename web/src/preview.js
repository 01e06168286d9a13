// A small Julia set for the point under the cursor. At most one request is
// in flight: a newer point aborts the older request, and requests start at
// most every INTERVAL ms, so moving the mouse never queues work.
import { getBlob, isAbort } from './api.js';

const INTERVAL = 120;
export const PREVIEW_SIZE = '200x150';

export class JuliaPreview {
  constructor(box, image, caption) {
    this.box = box;
    this.image = image;
    this.caption = caption;
    this.query = null;       // point -> query, or null when the view has no Julia counterpart
    this.pending = null;
    this.timer = null;
    this.controller = null;
    this.lastStart = 0;
    this.objectUrl = null;
  }

  // `queryFor(re, im)` gives the /render.png query of the Julia set at c.
  setSource(queryFor) {
    this.query = queryFor;
    if (!queryFor) this.hide();
  }

  show(point, label) {
    if (!this.query) return;
    this.pending = { point, label };
    if (this.timer) return;
    const wait = Math.max(0, this.lastStart + INTERVAL - performance.now());
    this.timer = setTimeout(() => this.start(), wait);
  }

  hide() {
    clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
    this.controller?.abort();
    this.box.hidden = true;
  }

  async start() {
    this.timer = null;
    const job = this.pending;
    this.pending = null;
    if (!job || !this.query) return;
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    this.lastStart = performance.now();
    try {
      const blob = await getBlob('/render.png', this.query(job.point[0], job.point[1]), controller.signal);
      if (this.controller !== controller) return;  // a newer point is on its way
      if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
      this.objectUrl = URL.createObjectURL(blob);
      this.image.src = this.objectUrl;
      this.caption.textContent = `Julia at c = ${job.label}`;
      this.box.hidden = false;
    } catch (e) {
      if (!isAbort(e) && this.controller === controller) this.box.hidden = true;
    }
  }
}
