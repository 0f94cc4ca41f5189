// What the MCP endpoint adds to a recognition: the median latency of detect_plate through
// the MCP SDK's client against the median of POST /api/anpr/base64 with the same image, on
// one tavrin-anpr-server program (shipped models, a temporary home, 127.0.0.1, a free port).
// The two are timed in turns, so that load from elsewhere falls on both alike. A third series
// sends the same tools/call as a bare HTTP POST in the same session, to tell the endpoint's
// own cost from the SDK client's.
//   node bench/server/mcp_overhead.mjs [build/bin/tavrin-anpr-server] [rounds=40]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startServerProgram } from '../../tests/support/server_program.mjs';

// The SDK is installed with the npm test modules, in tests/server (scripts/setup.sh).
const require = createRequire(new URL('../../tests/server/package.json', import.meta.url));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const ROOT = new URL('../../', import.meta.url).pathname;
const SERVER = process.argv[2] ?? join(ROOT, 'build/bin/tavrin-anpr-server');
const ROUNDS = Number(process.argv[3] ?? 40);
const WARM_UP = 3;
const IMAGE = readFileSync(join(ROOT, 'samples/scene-01.jpg')).toString('base64');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function timed(action) {
  const start = performance.now();
  await action();
  return performance.now() - start;
}

const server = await startServerProgram(SERVER);
try {
  const client = new Client({ name: 'mcp-overhead-bench', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${server.base}/mcp/`));
  await client.connect(transport);

  const viaTool = async () => {
    const result = await client.callTool({ name: 'detect_plate', arguments: { image_base64: IMAGE } });
    if (result.isError || JSON.parse(result.content[0].text).count < 1) {
      throw new Error(`detect_plate: ${result.content[0].text}`);
    }
  };
  const viaRoute = async () => {
    const response = await fetch(`${server.base}/api/anpr/base64?pretty=false`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ image: IMAGE }),
    });
    const answer = await response.json();
    if (!response.ok || !answer.success) throw new Error(`/api/anpr/base64: ${JSON.stringify(answer)}`);
  };

  const callBody = JSON.stringify({ jsonrpc: '2.0', id: 'bench', method: 'tools/call',
    params: { name: 'detect_plate', arguments: { image_base64: IMAGE } } });
  const viaPost = async () => {
    const response = await fetch(`${server.base}/mcp/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
        'Mcp-Session-Id': transport.sessionId, 'MCP-Protocol-Version': transport.protocolVersion },
      body: callBody,
    });
    const text = await response.text();
    if (!response.ok || !text.includes('RH983QD')) throw new Error(`tools/call: ${text}`);
  };

  for (let i = 0; i < WARM_UP; ++i) { await viaTool(); await viaRoute(); await viaPost(); }
  const tool = [];
  const route = [];
  const post = [];
  for (let i = 0; i < ROUNDS; ++i) {
    if (i % 2) { route.push(await timed(viaRoute)); tool.push(await timed(viaTool)); }
    else { tool.push(await timed(viaTool)); route.push(await timed(viaRoute)); }
    post.push(await timed(viaPost));
  }
  await transport.terminateSession();
  await client.close();

  const toolMedian = median(tool);
  const routeMedian = median(route);
  console.log(`rounds: ${ROUNDS} of each (after ${WARM_UP} warm-up rounds), image samples/scene-01.jpg`);
  console.log(`detect_plate via MCP client, median: ${toolMedian.toFixed(1)} ms`);
  console.log(`POST /api/anpr/base64, median:      ${routeMedian.toFixed(1)} ms`);
  console.log(`ratio: ${(toolMedian / routeMedian).toFixed(3)} (target at most 1.1)`);
  console.log(`the same tools/call as a bare POST, median: ${median(post).toFixed(1)} ms ` +
    `(ratio ${(median(post) / routeMedian).toFixed(3)})`);
} finally {
  await server.stop();
}
