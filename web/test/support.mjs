// What the browser tests share: a real `tavrin serve` on loopback, Debian's
// chromium driven by playwright-core, the command line's own renders to
// compare with, and polling assertions.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const tavrin = process.env.TAVRIN ?? path.join(root, 'build/release/host/cli/tavrin');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH: scripts/install-deps.sh installs Debian\'s, or set CHROMIUM');
}

// Starts `tavrin serve --port 0` and reads the address it prints.
export async function startServer() {
  if (!existsSync(tavrin)) throw new Error(`${tavrin} is missing: build the program first (or set TAVRIN)`);
  const child = spawn(tavrin, ['serve', '--port', '0', '--threads', '4'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tavrin serve printed no address in 20 s:\n${output}`)), 20000);
    const look = (chunk) => {
      output += chunk;
      const m = output.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tavrin serve exited (${code}):\n${output}`)); });
  });
  child.removeAllListeners('exit');
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    url,
    // Stops the server as Ctrl-C would; gives its exit and what it printed.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const status = await exited;
      clearTimeout(timer);
      return { ...status, output };
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Nothing may leave the machine; colours as the PNGs have them.
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--force-color-profile=srgb'],
  });
}

// The command line's render as RGB bytes, row 0 at the top.
export async function renderRgb(args) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavrin-page-test-'));
  try {
    const file = path.join(dir, 'out.ppm');
    await new Promise((resolve, reject) => {
      execFile(tavrin, ['render', ...args, '--format', 'ppm', '-q', '-o', file], (err, _out, stderr) =>
        err ? reject(new Error(`tavrin render ${args.join(' ')}: ${stderr}`)) : resolve());
    });
    return parsePpm(await readFile(file));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The counts `tavrin render ARGS --counts` writes: its .npy file's uint32s.
export async function renderCounts(args) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavrin-page-test-'));
  try {
    const file = path.join(dir, 'counts.npy');
    await new Promise((resolve, reject) => {
      execFile(tavrin, ['render', ...args, '-q', '-o', path.join(dir, 'out.png'), '--counts', file],
        (err, _out, stderr) => (err ? reject(new Error(`tavrin render ${args.join(' ')}: ${stderr}`)) : resolve()));
    });
    const npy = await readFile(file);
    const start = 10 + npy.readUInt16LE(8);
    return Array.from({ length: (npy.length - start) / 4 }, (_, i) => npy.readUInt32LE(start + 4 * i));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

function parsePpm(buf) {
  const header = buf.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header) throw new Error('not a binary PPM');
  const [all, w, h] = header;
  return { width: Number(w), height: Number(h), rgb: buf.subarray(all.length) };
}

export function decodePng(buf) {
  const png = PNG.sync.read(buf);
  const rgb = Buffer.alloc(png.width * png.height * 3);
  for (let i = 0, j = 0; i < png.data.length; i += 4, j += 3) png.data.copy(rgb, j, i, i + 3);
  return { width: png.width, height: png.height, rgb };
}

// Pixels that differ between two RGB pictures of the same size.
export function differingPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return a.width * a.height;
  let n = 0;
  for (let i = 0; i < a.rgb.length; i += 3)
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) n++;
  return n;
}

// A fractal's query as the flags of `tavrin render`.
export function queryToFlags(query) {
  const flags = [];
  for (const [k, v] of new URLSearchParams(query.replace(/\+/g, '%2B'))) flags.push(`--${k}`, v);
  return flags;
}

// Runs `check` until it stops throwing, for at most `timeout` ms.
export async function eventually(check, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, interval));
    }
  }
}
