// How long the dashboard takes to show its first history page, its statistics and its chart
// over a store of 10,000 recognitions: the real server program, headless Chromium, five
// fresh loads, the median reported. Each figure is the page's own clock (milliseconds since
// the navigation began) at the first frame that shows all three.
//   node bench/server/dashboard_load.mjs [build/bin/tavrin-anpr-server]
// Needs sqlite3, Debian's chromium and tests/server/node_modules (scripts/setup.sh).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { freePort } from '../../tests/support/free_port.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(ROOT, 'tests', 'server', 'package.json'))('playwright-core');
const SERVER = resolve(process.argv[2] || process.env.TAVRIN_ANPR_SERVER || join(ROOT, 'build', 'bin', 'tavrin-anpr-server'));
const CHROMIUM_PATH = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const ROWS = 10000;
const LOADS = 5;

// 10,000 recognitions, one every 20 seconds up to now (so the last days' chart has bars),
// one in ten without a plate, 5,000 distinct plate texts, no image files.
function fillStore(file) {
  const sql = `
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - 1})
    INSERT INTO detections (timestamp, num_plates, plates, confidences, bboxes, processing_time,
                            detector_time, ocr_time, success)
    SELECT strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime', '-' || ((${ROWS} - i) * 20) || ' seconds'),
           CASE WHEN i % 10 = 0 THEN 0 ELSE 1 END,
           CASE WHEN i % 10 = 0 THEN '[]' ELSE '["' || char(65 + i % 23) || char(65 + i / 23 % 23) ||
                (100 + i * 7919 % 900) || '"]' END,
           CASE WHEN i % 10 = 0 THEN '[]' ELSE '[' || (60 + i % 40) || '.0]' END,
           CASE WHEN i % 10 = 0 THEN '[]' ELSE '[[100, 200, 260, 250]]' END,
           0.2 + (i % 7) / 100.0, 0.12, 0.05, 1
    FROM n;`;
  execFileSync('sqlite3', [file, sql]);
}

async function startServer(home) {
  const port = await freePort();
  const env = { ...process.env, TAVRIN_ANPR_HOME: home };
  delete env.TAVRIN_ANPR_SHIPPED_MODELS;
  const child = spawn(SERVER, ['--host', '127.0.0.1', '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((done) => child.once('exit', done));
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) if (line.includes('Server ready on')) break;
  lines.on('line', () => {});
  return {
    base: `http://127.0.0.1:${port}`,
    stop: async () => { child.kill('SIGTERM'); await exited; },
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  if (!existsSync(SERVER)) throw new Error(`no server program at ${SERVER}`);
  const home = mkdtempSync(join(tmpdir(), 'tavrin-dashboard-bench-'));
  const server = await startServer(home);
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    fillStore(join(home, 'server', 'server_history.db'));
    const times = [];
    for (let i = 0; i < LOADS; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(`${server.base}/`, { waitUntil: 'commit' });
      const shown = await page.waitForFunction(() => {
        const rows = document.querySelectorAll('#history-rows td.num').length > 0;
        const figures = document.querySelectorAll('#figures .figure').length > 0;
        const bars = document.querySelectorAll('#chart rect.bar').length > 0;
        return rows && figures && bars ? performance.now() : false;
      }, null, { polling: 'raf', timeout: 30000 });
      times.push(await shown.jsonValue());
      await context.close();
    }
    const load = loadavg().map((v) => v.toFixed(1)).join(' ');
    console.log(`dashboard_load: ${ROWS} stored recognitions, ${LOADS} loads`);
    console.log(`  each (ms): ${times.map((t) => t.toFixed(0)).join(', ')}`);
    console.log(`  median (ms): ${median(times).toFixed(0)}   (machine load average ${load})`);
  } finally {
    await browser.close();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
