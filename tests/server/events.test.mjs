// The live-event stream of the tavrin-anpr-server program read with Node's fetch (which asks
// for compressed answers): the connected event first, then a log line as one data line, and
// a stop that ends open streams at once.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server node --test tests/server/events.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { freePort } from '../support/free_port.mjs';

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const CONNECTED = 'event: connected\ndata: {}\n\n';

// Starts the program in a temporary home; resolves to { base, stop } once it is ready.
async function startServer() {
  assert.ok(SERVER && existsSync(SERVER),
    `tavrin-anpr-server not found: set TAVRIN_ANPR_SERVER (now "${SERVER ?? ''}")`);
  const home = mkdtempSync(join(tmpdir(), 'tavrin-events-'));
  const port = await freePort();
  const child = spawn(SERVER, ['--host', '127.0.0.1', '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TAVRIN_ANPR_HOME: home, TAVRIN_ANPR_SHIPPED_MODELS: '/nonexistent' },
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) if (line.includes('Server ready on')) break;
  lines.on('line', () => {});  // keep reading what it prints
  return {
    base: `http://127.0.0.1:${port}`,
    stop: async () => {
      child.kill('SIGTERM');
      const code = await exited;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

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
