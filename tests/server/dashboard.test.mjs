// The dashboard page of the tavrin-anpr-server program in headless Chromium: it loads
// without console errors and without a request to any other host, renders what the server
// sends as text, and works both on a loopback bind and on a network bind entered through a
// sign-in link.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server DASHBOARD_SHOTS=build/dashboard-shots \
//     node --test tests/server/dashboard.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { freePort } from '../support/free_port.mjs';

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const SHOTS = process.env.DASHBOARD_SHOTS || mkdtempSync(join(tmpdir(), 'tavrin-dashboard-shots-'));
const SCENE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'samples', 'scene-01.jpg');
const REFUSED_REQUEST = '/api/threads?count=99';
const HOSTILE_LABEL = '<img src=x onerror=window.__x=1>';

// Starts the program with its shipped models in a temporary home; resolves once it is ready
// to { base, token, stop }.
async function startServer(host) {
  assert.ok(SERVER && existsSync(SERVER),
    `tavrin-anpr-server not found: set TAVRIN_ANPR_SERVER (now "${SERVER ?? ''}")`);
  const home = mkdtempSync(join(tmpdir(), 'tavrin-dashboard-'));
  const port = await freePort();
  const env = { ...process.env, TAVRIN_ANPR_HOME: home };
  for (const name of ['TAVRIN_ANPR_API_TOKEN', 'TAVRIN_ANPR_MODEL_STORE', 'TAVRIN_ANPR_SHIPPED_MODELS']) {
    delete env[name];
  }
  const child = spawn(SERVER, ['--host', host, '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  let ready = false;
  for await (const line of lines) {
    if (line.includes('Server ready on')) { ready = true; break; }
  }
  lines.on('line', () => {});  // keep reading what it prints
  assert.ok(ready, 'the server ended before it was ready');
  return {
    base: `http://127.0.0.1:${port}`,
    token: readFileSync(join(home, 'server', 'api_token'), 'utf8').trim(),
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A browser context in a fresh user-data folder that lets requests reach 127.0.0.1 only:
// others are aborted and listed in `foreign`. Console errors and page errors are listed in
// `problems`.
async function launchBrowser() {
  const { context, close } = await launchChromium('tavrin-dashboard-browser-', {
    viewport: { width: 1280, height: 800 },
  });
  const foreign = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'data:' || url.protocol === 'blob:' || url.hostname === '127.0.0.1') {
      return route.continue();
    }
    foreign.push(url.href);
    return route.abort();
  });
  const problems = [];
  const watch = (page) => {
    page.on('console', (message) => {
      // The browser reports every refused request; the one the test provokes is expected.
      if (message.type() === 'error' && !message.location().url.endsWith(REFUSED_REQUEST)) {
        problems.push(`${message.text()} (${message.location().url})`);
      }
    });
    page.on('pageerror', (error) => problems.push(String(error)));
  };
  context.pages().forEach(watch);
  context.on('page', watch);
  return {
    context, foreign, problems, close,
  };
}

const liveList = (page) => page.locator('#live-list');

// Scrolls to the top and checks that the live list lies in the viewport and is visible;
// resolves to a screenshot of the whole page (kept as `file`) and one of the list alone.
async function shoot(page, file) {
  await page.evaluate(() => window.scrollTo(0, 0));
  const box = await liveList(page).boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, 'live list outside the viewport');
  assert.ok(await liveList(page).isVisible());
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, file) });
  return liveList(page).screenshot();
}

// Uploads the sample scene through the page and waits for its plate in the result list.
async function upload(page) {
  await page.setInputFiles('#upload-file', SCENE);
  await page.locator('#upload-plates .plate', { hasText: 'RH983QD' }).waitFor();
  await page.locator('#preview canvas').waitFor();
}

// A page opened after recognitions and an alert: its live list holds them from the start,
// the alert once; the uptime counts up; no top plate is an empty text.
async function checkFreshPage(url, browser) {
  const page = await browser.context.newPage();
  await page.goto(url);
  await liveList(page).locator('li.lv-success', { hasText: 'RH983QD' }).first().waitFor();
  await liveList(page).locator('li', { hasText: "Watchlist: added 'rh983qd'" }).waitFor();
  assert.equal(await liveList(page).locator('li', { hasText: 'WATCHLIST ALERT' }).count(), 1);

  const uptime = page.locator('#chip-uptime');
  await page.waitForFunction(() => /^Uptime \d/.test(document.getElementById('chip-uptime').textContent));
  const first = await uptime.textContent();
  await page.waitForFunction((shown) => document.getElementById('chip-uptime').textContent !== shown,
    first, { timeout: 5000 });

  await page.locator('#top-plates li').first().waitFor();
  for (const text of await page.locator('#top-plates li').allTextContents()) {
    assert.doesNotMatch(text, /^\s*\(/, `a top plate without text: "${text}"`);
  }
  await page.close();
}

// Checks what every dashboard must do; `name` tells the screenshots apart.
async function checkDashboard(page, browser, name) {
  await page.locator('#live-state.on').waitFor();
  await page.locator('#history-rows tr').first().waitFor();
  await page.locator('#figures .figure').first().waitFor();

  // A recognition reaches the live list without a reload.
  const before = await shoot(page, `${name}-before.png`);
  await upload(page);
  await liveList(page).locator('li.lv-success', { hasText: 'RH983QD' }).waitFor();
  const after = await shoot(page, `${name}-after.png`);
  assert.notEqual(Buffer.compare(before, after), 0, 'the live list looks the same after the upload');
  await page.locator('#history-rows td', { hasText: 'RH983QD' }).first().waitFor();

  // Watchlist: a label with markup is shown as text and never runs, here and in the alert.
  await page.fill('#watch-plate', 'rh983qd');
  await page.fill('#watch-label', HOSTILE_LABEL);
  await page.click('#watch-form button[type=submit]');
  const entry = page.locator('#watch-list li', { hasText: 'RH983QD' });
  await entry.waitFor();
  assert.equal(await entry.locator('.grow').textContent(), HOSTILE_LABEL);
  await liveList(page).locator('li', { hasText: "Watchlist: added 'rh983qd'" }).waitFor();

  await upload(page);
  const alert = liveList(page).locator('li.lv-alert', { hasText: 'WATCHLIST ALERT: RH983QD' });
  await alert.waitFor();
  assert.equal(await alert.locator('.msg').textContent(), `WATCHLIST ALERT: RH983QD [${HOSTILE_LABEL}]`);
  const alertEntry = page.locator('#alert-list li.unread', { hasText: 'RH983QD' });
  await alertEntry.waitFor();
  // The alert is listed once (its log line is not a second entry), its label one text.
  assert.equal(await liveList(page).locator('li', { hasText: 'WATCHLIST ALERT' }).count(), 1);
  assert.equal(await alertEntry.locator('.label').textContent(), HOSTILE_LABEL);
  // The label has room in the narrow alert column, not a letter per line.
  const labelBox = await alertEntry.locator('.grow').boundingBox();
  assert.ok(labelBox.width >= 100, `alert label squeezed to ${labelBox.width}px`);
  assert.equal(await page.locator('#live-list img, #watch-list img, #alert-list img').count(), 0);
  assert.equal(await page.evaluate(() => window.__x), undefined);

  // A refused request shows the server's detail.
  await page.fill('#threads-count', '99');
  await page.click('#threads-apply');
  await page.locator('#notice.show.error').waitFor();
  assert.match(await page.textContent('#notice'), /Threads: .+/);
  await page.fill('#threads-count', '2');
  await page.click('#threads-apply');
  await page.locator('#threads-state', { hasText: '2 threads' }).waitFor();

  // The other state-changing actions: mark the alerts read, remove the entry.
  await page.click('#alerts-read');
  await page.locator('#notice', { hasText: '1 alert marked read' }).waitFor();
  await page.locator('#alert-list li.unread').first().waitFor({ state: 'detached' });
  await entry.locator('button').click();
  await page.locator('#watch-list li', { hasText: 'No watched plates.' }).waitFor();
  await page.selectOption('#region-select', 'euplus');
  await page.click('#region-apply');
  await page.locator('#notice:not(.error)', { hasText: /^Region univ → / }).waitFor();
  // The list may be redrawn at any time (a refresh follows each recognition): the record is
  // picked by its id, not by its place.
  const id = (await page.locator('#history-rows tr', { hasText: 'RH983QD' }).first()
    .locator('td').nth(1).textContent()).trim();
  const row = page.locator('#history-rows tr')
    .filter({ has: page.locator('td:nth-child(2)', { hasText: new RegExp(`^${id}$`) }) });
  await row.locator('button').click();
  await page.locator('#notice:not(.error)', { hasText: new RegExp(`^Deleted record #${id}$`) })
    .waitFor();
  await page.waitForFunction((deleted) => ![...document.querySelectorAll('#history-rows tr')]
    .some((tr) => tr.cells.length > 1 && tr.cells[1].textContent === deleted), id);

  await checkFreshPage(page.url(), browser);

  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.deepEqual(browser.foreign, []);
  assert.deepEqual(browser.problems, []);
}

describe('on a loopback bind', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer('127.0.0.1');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('the page works without a sign-in', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${server.base}/`);
    await checkDashboard(page, browser, 'loopback');
    await page.close();
  });
});

describe('on a network bind', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer('0.0.0.0');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('without the sign-in link "/" shows the hint page', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${server.base}/`);
    assert.match(await page.textContent('body'), /tv-anpr server token/);
    assert.equal(await page.locator('#live-list').count(), 0);
    await page.close();
  });

  test('the sign-in link leads to the working page', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${server.base}/login#t=${server.token}`);
    await page.waitForURL(`${server.base}/`);
    assert.equal(new URL(page.url()).hash, '');
    const cookie = (await browser.context.cookies()).find((c) => c.name === 'tv_anpr_session');
    assert.ok(cookie, 'no session cookie');
    await checkDashboard(page, browser, 'network');
    await page.close();
  });
});
