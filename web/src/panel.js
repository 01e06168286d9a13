// The settings panel: shows the resolved settings, gives back what the
// person typed, and puts the server's refusals next to the field they name.

const FIELDS = ['power', 'iterations', 'period', 'shift-even', 'shift-odd', 'supersample'];

export class Panel {
  constructor(form) {
    this.form = form;
    this.el = (id) => form.querySelector(`#${id}`);
    this.families = [];
    this.shown = {};  // field -> the text the panel was last filled with
  }

  // `limits` as /api/families gives them: the supersample choices are the
  // ones both the map's tiles and a saved picture accept.
  setCatalogue(families, presets, limits, palettes = []) {
    this.palettes = palettes;
    this.el('palette').replaceChildren(new Option('wheel (six sectors)', ''),
      ...palettes.map((p) => new Option(p.name, p.name)));
    const most = Math.min(limits.supersample.tile, limits.supersample.picture);
    this.el('supersample').replaceChildren(
      ...Array.from({ length: most }, (_, i) => new Option(`${i + 1} × ${i + 1}`, String(i + 1))));
    this.families = families;
    const family = this.el('family');
    family.replaceChildren(...families.map((f) => new Option(f.name, f.name)),
      new Option('formula', 'formula'));
    for (const f of families) family.querySelector(`option[value="${f.name}"]`).title = f.about ?? '';
    this.presets = presets;
    const preset = this.el('preset');
    const groups = new Map();
    for (const p of presets) {
      if (!groups.has(p.family)) {
        const g = document.createElement('optgroup');
        g.label = p.family;
        groups.set(p.family, g);
      }
      const o = new Option(p.name, p.name);
      o.title = p.about ?? '';
      groups.get(p.family).append(o);
    }
    preset.replaceChildren(new Option('none', ''), ...groups.values());
  }

  family(name) { return this.families.find((f) => f.name === name); }

  // `settings` as /api/view resolves them; `fractal` the keys chosen.
  fill(settings, fractal) {
    const text = {
      family: settings.family,
      preset: fractal.preset ?? '',
      formula: settings.formula ?? this.el('formula').value,
      mode: settings.mode ?? 'mandel',
      power: String(settings.power),
      'c-re': String(settings.c[0]),
      'c-im': String(settings.c[1]),
      iterations: String(settings.iterations),
      period: String(settings.period),
      'shift-even': String(settings.shift_even ?? settings['shift-even']),
      'shift-odd': String(settings.shift_odd ?? settings['shift-odd']),
      supersample: String(settings.supersample),
      palette: settings.colouring === 'smooth' ? settings.palette : '',
    };
    // A gradient of a link's own is offered as it stands.
    const picker = this.el('palette');
    picker.querySelector('option[data-own]')?.remove();
    if (![...picker.options].some((o) => o.value === text.palette)) {
      const own = new Option('own gradient', text.palette);
      own.dataset.own = 'true';
      picker.append(own);
    }
    for (const [id, value] of Object.entries(text)) this.el(id).value = value;
    this.showPalette();
    this.shown = text;
    const about = fractal.preset ? this.presets?.find((p) => p.name === fractal.preset)?.about
      : settings.family === 'formula' ? 'a formula over z, c and n (the power)' : this.family(settings.family)?.about;
    this.el('about').textContent = about ?? '';
    this.updateEnabled();
  }

  // The stops of the palette the picker names: a named one's, or those of
  // a gradient's JSON text (its own stops, or the named one it turns).
  stopsOf(value) {
    if (value === '') return null;
    let p = this.palettes?.find((q) => q.name === value);
    if (!p) {
      try {
        const g = JSON.parse(value);
        p = g.stops ? { stops: g.stops, repeat: g.repeat ?? 'wrap' } : this.palettes?.find((q) => q.name === g.palette);
        if (p && g.repeat) p = { ...p, repeat: g.repeat };
      } catch { return []; }
    }
    return p ?? [];
  }

  // The preview strip: one turn of the gradient, or the wheel's six sectors.
  showPalette() {
    const strip = this.el('palette-preview');
    const p = this.stopsOf(this.el('palette').value);
    let css;
    if (p === null) {
      const hues = ['#ff0000', '#ffff00', '#00ff00', '#00ffff', '#0000ff', '#ff00ff'];
      css = hues.map((c, i) => `${c} ${(i * 100) / 6}% ${((i + 1) * 100) / 6}%`).join(', ');
    } else if (!p.stops?.length) {
      css = '#888, #888';
    } else {
      const mirror = p.repeat === 'mirror';
      const at = (x) => `${(mirror ? x / 2 : x) * 100}%`;
      const stops = p.stops.map(([x, c]) => `${c} ${at(x)}`);
      if (mirror) stops.push(...[...p.stops].reverse().map(([x, c]) => `${c} ${(1 - x / 2) * 100}%`));
      else stops.push(`${p.stops[0][1]} 100%`);
      css = stops.join(', ');
    }
    strip.style.background = `linear-gradient(to right, ${css})`;
    strip.dataset.palette = this.el('palette').value;
  }

  // Which fields mean something for the family in the panel now.
  updateEnabled() {
    const family = this.el('family').value;
    const formula = family === 'formula';
    const f = this.family(family);
    this.el('formula-fields').hidden = !formula;
    const takesC = formula ? this.el('mode').value === 'julia' : !!f?.takes_c;
    const takesPower = formula || !!f?.takes_power;
    for (const id of ['c-re', 'c-im']) this.el(id).disabled = !takesC;
    this.el('power').disabled = !takesPower;
  }

  // The fields whose text differs from what the panel was filled with, as
  // fractal keys with their typed values.
  changes() {
    const out = {};
    for (const id of FIELDS) {
      const v = this.el(id).value.trim();
      if (v !== this.shown[id]) out[id] = v;
    }
    const palette = this.el('palette').value;
    if (palette !== this.shown.palette) out.palette = palette;  // '' is the wheel
    const re = this.el('c-re').value.trim(), im = this.el('c-im').value.trim();
    if (re !== this.shown['c-re'] || im !== this.shown['c-im']) out.c = `${re},${im}`;
    if (this.el('family').value === 'formula') {
      const formula = this.el('formula').value;
      if (formula !== this.shown.formula || this.shown.family !== 'formula') out.formula = formula;
      const mode = this.el('mode').value;
      if (mode !== this.shown.mode || this.shown.family !== 'formula') out.mode = mode;
    }
    return out;
  }

  clearErrors() {
    for (const p of this.form.querySelectorAll('.error')) p.replaceChildren();
    for (const e of this.form.querySelectorAll('.invalid')) e.classList.remove('invalid');
  }

  // A refusal of the server, under the field its key names.
  showError(error, fallback = 'other') {
    this.clearErrors();
    const key = error.key ?? '';
    let slot = this.form.querySelector(`.error[data-for="${CSS.escape(key)}"]`);
    if (!slot) slot = this.form.querySelector(`.error[data-for="${fallback}"]`);
    const input = this.el(key === 'c' ? 'c-re' : key);
    if (input && slot.dataset.for === key) input.classList.add('invalid');
    if (key === 'formula' && error.column !== null) {
      this.showFormulaError(slot, error);
    } else {
      slot.textContent = error.message;
    }
    if (slot.closest('#panel-body') && this.form.classList.contains('collapsed')) this.toggle();
  }

  // The formula with a caret under the column the server names, and the
  // cursor put there.
  showFormulaError(slot, error) {
    const input = this.el('formula');
    const typed = input.value;
    const column = Math.max(1, Math.min(error.column, [...typed].length + 1));
    const pre = document.createElement('pre');
    const caret = document.createElement('span');
    caret.className = 'caret';
    caret.textContent = ' '.repeat(column - 1) + '^';
    pre.append(typed, '\n', caret);
    // The message's own copy of the text and caret would say it twice.
    const message = document.createElement('p');
    message.className = 'message';
    message.textContent = error.message.split('\n')[0];
    message.title = error.message;
    slot.dataset.column = String(column);
    slot.replaceChildren(pre, message);
    const at = [...typed].slice(0, column - 1).join('').length;
    input.focus();
    input.setSelectionRange(at, Math.min(at + 1, typed.length));
  }

  toggle() {
    const collapsed = this.form.classList.toggle('collapsed');
    document.body.classList.toggle('panel-collapsed', collapsed);
    this.el('panel-toggle').setAttribute('aria-expanded', String(!collapsed));
    this.onToggle?.();
  }
}
