// The agent endpoint of the tavrin-anpr-server program through the MCP SDK's own client
// (Client + StreamableHTTPClientTransport), on the shipped models in a temporary home.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server node --test tests/mcp/mcp_tools.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startServerProgram } from '../support/server_program.mjs';

// The SDK is installed with the other npm test modules, in tests/server (scripts/setup.sh).
const require = createRequire(new URL('../server/package.json', import.meta.url));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const ROOT = new URL('../../', import.meta.url).pathname;
const TOOLS = JSON.parse(readFileSync(new URL('./fixtures/tools.json', import.meta.url), 'utf8'));
const SCENE = readFileSync(join(ROOT, 'samples/scene-01.jpg')).toString('base64');
const REFUSED = 'URLs pointing to private/internal networks are not allowed';

// The program in a temporary home, with the shipped models.
const startServer = (host = '127.0.0.1') => startServerProgram(SERVER, { host });

async function connect(url, requestInit = undefined) {
  const client = new Client({ name: 'tavrin-mcp-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit });
  await client.connect(transport);
  return { client, transport };
}

// The parsed JSON of a tool call's one text content.
async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

// The text of a failed tool call, which is marked as an error.
async function failure(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true);
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}

async function health(base) {
  const { stdout } = await promisify(execFile)('curl', ['-s', '-m', '1', `${base}/api/health?pretty=false`]);
  return JSON.parse(stdout);
}

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) assert.equal(await server.stop(), 0); });

for (const path of ['/mcp/', '/mcp']) {
  test(`the five tools through ${path}`, async () => {
    const { client, transport } = await connect(`${server.base}${path}`);
    assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
    assert.equal(client.getServerVersion().name, 'tavrin-anpr');

    assert.deepEqual((await client.listTools()).tools, TOOLS);
    assert.deepEqual(await client.ping(), {});

    assert.deepEqual(await call(client, 'list_regions'),
      { major_regions: ['euplus', 'na', 'korea', 'china', 'japan', 'univ'] });

    const status = await call(client, 'server_status');
    assert.deepEqual(Object.keys(status), ['status', 'sdk_version', 'models_loaded', 'uptime_seconds',
      'requests_served', 'errors', 'detector_version', 'ocr_version', 'region', 'health']);
    assert.equal(status.status, 'online');
    assert.equal(status.models_loaded, true);
    assert.equal(status.health.model_loaded, true);

    // The region argument is not read: the plate is the one of the sample either way.
    const detected = await call(client, 'detect_plate', { image_base64: SCENE, region: 'korea' });
    assert.deepEqual(Object.keys(detected),
      ['plates', 'count', 'processing_time_ms', 'detector_time_ms', 'ocr_time_ms']);
    assert.equal(detected.count, 1);
    assert.equal(detected.plates[0].plate_text, 'RH983QD');
    assert.equal(detected.plates[0].bbox.length, 4);
    for (const key of ['processing_time_ms', 'detector_time_ms', 'ocr_time_ms']) {
      assert.equal(typeof detected[key], 'number', key);
    }
    const port = new URL(server.base).port;
    assert.equal(await failure(client, 'detect_plate_url', { image_url: `http://127.0.0.1:${port}/api/health` }),
      `Could not recognise the image (detect_plate_url): ${REFUSED}`);

    const history = await call(client, 'get_history');
    assert.ok(history.length >= 1 && history.length <= 20);
    assert.deepEqual(history[0].plates, ['RH983QD']);
    assert.equal(typeof history[0].id, 'number');
    assert.equal((await call(client, 'get_history', { limit: -1 })).length, 1);
    assert.equal(await failure(client, 'get_history', { limit: '5' }),
      'The tool get_history failed: limit must be an integer');
    assert.equal(await failure(client, 'nope'), 'Unknown tool: nope');

    await transport.terminateSession();
    assert.equal(transport.sessionId, undefined);
    await client.close();
  });
}

test('recognitions from two sessions leave the server answering and count no errors', async () => {
  const errorsBefore = (await health(server.base)).errors;
  const sessions = [await connect(`${server.base}/mcp/`), await connect(`${server.base}/mcp`)];
  const calls = [0, 1, 0, 1].map((i) => call(sessions[i].client, 'detect_plate', { image_base64: SCENE }));
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal((await health(server.base)).status, 'ok');  // within curl's 1 s
  for (const detected of await Promise.all(calls)) assert.equal(detected.plates[0].plate_text, 'RH983QD');

  // Bytes that are no picture: a failed call, said in words.
  const failed = await failure(sessions[0].client, 'detect_plate', { image_base64: 'bm8gcGljdHVyZQ==' });
  assert.match(failed, /^Could not recognise the image \(detect_plate\): Failed to load image/);
  assert.equal((await health(server.base)).errors, errorsBefore);
  assert.match(server.output.out, /mcp-agent - Detected: RH983QD/);
  assert.match(server.output.err, /INFO:tavrin_anpr\.tavrin_anpr_server_mcp:MCP: Tool call: detect_plate/);
  for (const { client, transport } of sessions) {
    await transport.terminateSession();
    await client.close();
  }
});

test('a bind beyond loopback needs the API token for the endpoint', async () => {
  const network = await startServer('0.0.0.0');
  try {
    await assert.rejects(connect(`${network.base}/mcp/`), (error) => error.code === 401);
    const token = readFileSync(join(network.home, 'server', 'api_token'), 'utf8').trim();
    const { client, transport } = await connect(`${network.base}/mcp/`, { headers: { 'X-TV-ANPR-Token': token } });
    assert.equal((await call(client, 'list_regions')).major_regions.length, 6);
    await transport.terminateSession();
    await client.close();
  } finally {
    assert.equal(await network.stop(), 0);
  }
});
