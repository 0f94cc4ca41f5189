// The live-event stream of the tavrin-anpr-server program (shipped models) read with Node's
// fetch (which asks for compressed answers): the connected event first, then a log line as
// one data line, the alert of a recognised watched plate (which the log view does not hold),
// and a stop that ends open streams at once.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server node --test tests/server/events.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServerProgram } from '../support/server_program.mjs';

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const CONNECTED = 'event: connected\ndata: {}\n\n';
const SCENE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'samples', 'scene-01.jpg');

// Starts the program in a temporary home; resolves to { base, stop } once it is ready.
const startServer = () => startServerProgram(SERVER);

// Reads a fetch body until `text` has come; resolves to everything read so far.
async function readUntil(reader, seen, text) {
  const decoder = new TextDecoder();
  while (!seen.text.includes(text)) {
    const { value, done } = await reader.read();
    if (done) break;
    seen.text += decoder.decode(value, { stream: true });
  }
  return seen.text;
}

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.stop(); });

test('a log line reaches the stream as one data line after the connected event', async () => {
  const controller = new AbortController();
  const response = await fetch(`${server.base}/api/events`, { signal: controller.signal });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'text/event-stream');
  assert.equal(response.headers.get('content-encoding'), null);
  const reader = response.body.getReader();
  const seen = { text: '' };
  assert.equal((await readUntil(reader, seen, CONNECTED)).slice(0, CONNECTED.length), CONNECTED);

  const resized = await fetch(`${server.base}/api/threads?count=2`, { method: 'PUT' });
  assert.equal(resized.status, 200);
  const text = await readUntil(reader, seen, '"level": "info"}\n\n');
  const line = text.slice(CONNECTED.length).split('\n\n')[0];
  assert.match(line, /^data: \{/);
  const entry = JSON.parse(line.slice('data: '.length));
  assert.deepEqual(Object.keys(entry), ['timestamp', 'full_timestamp', 'message', 'level']);
  assert.equal(entry.message, 'Thread pool resized: 4 -> 2');
  controller.abort();
});

// Reads until a whole data line holding `needle` has come; resolves to its entry.
async function readEntry(reader, seen, needle) {
  const decoder = new TextDecoder();
  for (;;) {
    const at = seen.text.indexOf(needle);
    if (at >= 0 && seen.text.indexOf('\n\n', at) >= 0) break;
    const { value, done } = await reader.read();
    assert.ok(!done, `the stream ended before ${needle}`);
    seen.text += decoder.decode(value, { stream: true });
  }
  const line = seen.text.split('\n\n').find((chunk) => chunk.includes(needle));
  assert.match(line, /^data: \{/);
  return JSON.parse(line.slice('data: '.length));
}

test('a recognised watched plate sends its alert to the stream but not to the log view', async () => {
  const controller = new AbortController();
  const response = await fetch(`${server.base}/api/events`, { signal: controller.signal });
  const reader = response.body.getReader();
  const seen = { text: '' };
  await readUntil(reader, seen, CONNECTED);

  const added = await fetch(`${server.base}/api/watchlist`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ plate: 'RH983QD', label: 'stolen' }),
  });
  assert.equal(added.status, 200);
  const watched = await readEntry(reader, seen, "Watchlist: added 'RH983QD' [stolen]");
  assert.equal(watched.level, 'info');

  const form = new FormData();
  form.append('image', new Blob([readFileSync(SCENE)], { type: 'image/jpeg' }), 'scene-01.jpg');
  const recognised = await (await fetch(`${server.base}/api/anpr`, { method: 'POST', body: form })).json();
  assert.equal(recognised.success, true);
  assert.equal(recognised.results[0].plate_text, 'RH983QD');

  const alert = await readEntry(reader, seen, '"level": "alert"');
  assert.equal(alert.message, 'WATCHLIST ALERT: RH983QD [stolen]');
  assert.equal(alert.alert.watchlist_plate, 'RH983QD');
  assert.equal(alert.detection_id, recognised.detection_id);
  const logs = await (await fetch(`${server.base}/api/logs?limit=500`)).json();
  assert.ok(logs.some((entry) => entry.message.startsWith('Watchlist: added')));
  assert.ok(!logs.some((entry) => entry.level === 'alert'), JSON.stringify(logs));
  controller.abort();
});

test('a stop with open streams ends within 2 s', async () => {
  const streams = [];
  for (let i = 0; i < 3; i += 1) {
    const response = await fetch(`${server.base}/api/events`);
    const reader = response.body.getReader();
    await readUntil(reader, { text: '' }, CONNECTED);
    streams.push(reader);
  }
  const started = Date.now();
  const code = await server.stop();
  server = undefined;
  assert.equal(code, 0);
  assert.ok(Date.now() - started < 2000, `stopped after ${Date.now() - started} ms`);
});
