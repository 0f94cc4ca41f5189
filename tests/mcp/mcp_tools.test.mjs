// The agent endpoint of the tavrin-anpr-server program through the MCP SDK's own client
// (Client + StreamableHTTPClientTransport), on the shipped models in a temporary home.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server node --test tests/mcp/mcp_tools.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { freePort } from '../support/free_port.mjs';

// The SDK is installed with the other npm test modules, in tests/server (scripts/setup.sh).
const require = createRequire(new URL('../server/package.json', import.meta.url));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const ROOT = new URL('../../', import.meta.url).pathname;
const TOOLS = JSON.parse(readFileSync(new URL('./fixtures/tools.json', import.meta.url), 'utf8'));
const SCENE = readFileSync(join(ROOT, 'samples/scene-01.jpg')).toString('base64');
const REFUSED = 'URLs pointing to private/internal networks are not allowed';

// Starts the program in a temporary home; resolves once it is ready, with what it prints.
async function startServer(host = '127.0.0.1') {
  assert.ok(SERVER && existsSync(SERVER),
    `tavrin-anpr-server not found: set TAVRIN_ANPR_SERVER (now "${SERVER ?? ''}")`);
  const home = mkdtempSync(join(tmpdir(), 'tavrin-mcp-'));
  const port = await freePort();
  const child = spawn(SERVER, ['--host', host, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, TAVRIN_ANPR_HOME: home },
  });
  const output = { out: '', err: '' };
  child.stderr.on('data', (chunk) => { output.err += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    output.out += `${line}\n`;
    if (line.includes('Server ready on')) break;
  }
  lines.on('line', (line) => { output.out += `${line}\n`; });
  assert.match(output.out, /Server ready on/, output.err);
  return {
    base: `http://127.0.0.1:${port}`,
    home,
    output,
    stop: async () => {
      child.kill('SIGTERM');
      const code = await exited;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}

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

    assert.deepEqual(await call(client, 'get_history', { limit: '5' }), { error: 'limit must be an integer' });
    assert.deepEqual(await call(client, 'nope'), { error: 'Unknown tool: nope' });

    await transport.terminateSession();
    assert.equal(transport.sessionId, undefined);
    await client.close();
  });
}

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
