// Requests to tavrin serve. Every refusal of the server (400, 422) has the
// same JSON body: {error, key, value, allowed, column?}.

export class ServerError extends Error {
  constructor(status, body) {
    super(body?.error ?? `the server answered ${status}`);
    this.status = status;
    this.key = body?.key ?? null;
    this.value = body?.value ?? null;
    this.allowed = body?.allowed ?? null;
    this.column = Number.isInteger(body?.column) ? body.column : null;
  }
}

async function errorOf(response) {
  let body = null;
  try { body = await response.json(); } catch { /* not JSON: the status says enough */ }
  return new ServerError(response.status, body);
}

export async function getJson(path, query, signal) {
  const response = await fetch(query ? `${path}?${query}` : path, { signal });
  if (!response.ok) throw await errorOf(response);
  return response.json();
}

export async function getBlob(path, query, signal) {
  const response = await fetch(`${path}?${query}`, { signal });
  if (!response.ok) throw await errorOf(response);
  return response.blob();
}

// A 503 means the server's queue is full; it says when to come back.
export function retryDelay(response, attempt) {
  const seconds = Number(response.headers.get('Retry-After'));
  const base = Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 500;
  return Math.min(base * 2 ** attempt, 8000);
}

export function isAbort(e) { return e?.name === 'AbortError'; }
