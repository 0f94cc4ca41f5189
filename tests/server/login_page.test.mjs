// The sign-in page in headless Chromium against guard_fixture_server on a network bind:
// a sign-in link turns into the session cookie, a bad or missing token shows the failure.
//   GUARD_FIXTURE_SERVER=build/bin/guard_fixture_server node --test tests/server/login_page.test.mjs
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { launchChromium } from './chromium.mjs';

const FIXTURE = process.env.GUARD_FIXTURE_SERVER;
const TOKEN = 'page-test-token_0123456789abcdefghijklmn';
const FAILED = 'Sign-in failed. On the server run: tv-anpr server token';

// Starts the fixture server and resolves to { base, session, stop }.
async function startFixture() {
  assert.ok(FIXTURE && existsSync(FIXTURE),
    `guard_fixture_server not found: set GUARD_FIXTURE_SERVER (now "${FIXTURE ?? ''}")`);
  const child = spawn(FIXTURE, ['--bind-host', '0.0.0.0', '--token', TOKEN],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const printed = {};
  for await (const line of createInterface({ input: child.stdout })) {
    const [key, value] = line.split(' ');
    printed[key] = value;
    if ('port' in printed && 'session' in printed) break;
  }
  assert.ok(printed.port, 'guard_fixture_server printed no port');
  return {
    base: `http://127.0.0.1:${printed.port}`,
    session: printed.session,
    stop: async () => { child.kill('SIGTERM'); await exited; },
  };
}

let fixture;
let browser;
before(async () => {
  fixture = await startFixture();
  browser = await launchChromium('tavrin-login-page-');
});
after(async () => {
  await browser?.close();
  await fixture?.stop();
});
beforeEach(async () => { await browser.context.clearCookies(); });

test('a sign-in link becomes the session cookie', async () => {
  const { context } = browser;
  const page = await context.newPage();
  // Hold the sign-in request in the browser until the page has been looked at.
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let posted;
  const held = new Promise((resolve) => {
    page.route(`${fixture.base}/api/login`, async (route) => {
      posted = route.request();
      resolve();
      await released;
      await route.continue();
    });
  });
  await page.goto(`${fixture.base}/login#t=${TOKEN}`);
  await held;
  assert.equal(posted.method(), 'POST');
  assert.deepEqual(JSON.parse(posted.postData()), { token: TOKEN });
  const headers = await posted.allHeaders();
  assert.equal(headers['content-type'], 'application/json');
  assert.equal(headers['x-tv-anpr'], '1');
  assert.ok(!posted.url().includes(TOKEN));

  // While the answer is pending the address bar already holds no token.
  assert.equal(page.url(), `${fixture.base}/login`);
  assert.equal(await page.textContent('#m'), 'Signing in...');

  release();
  await page.waitForURL(`${fixture.base}/`);
  const cookie = (await context.cookies()).find((c) => c.name === 'tv_anpr_session');
  assert.ok(cookie, 'no tv_anpr_session cookie');
  assert.equal(cookie.value, fixture.session);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(cookie.path, '/');
  // The cookie signs in the dashboard request on a network bind.
  assert.match(await page.textContent('body'), /"signed_in": true/);
  await page.close();
});

test('a wrong or missing token shows how to get a sign-in link', async () => {
  const { context } = browser;
  for (const [fragment, postedToken] of [['#t=wrong-token', 'wrong-token'], ['', '']]) {
    const page = await context.newPage();
    const posted = page.waitForRequest((r) => r.url() === `${fixture.base}/api/login`);
    await page.goto(`${fixture.base}/login${fragment}`);
    assert.deepEqual(JSON.parse((await posted).postData()), { token: postedToken });
    await page.locator('#m', { hasText: FAILED }).waitFor();
    assert.equal(page.url(), `${fixture.base}/login`);
    assert.deepEqual(await context.cookies(), []);
    await page.close();
  }
});
