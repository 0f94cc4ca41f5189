// The API description of the tavrin-anpr-server program and its two documentation pages:
// /openapi.json passes an OpenAPI validator and says the media types, records and
// credentials the routes really use; /docs (Swagger UI) runs "Try it out" on the health
// route and /redoc (ReDoc) lists every group, both in headless Chromium without a request
// to any other host.
//   TAVRIN_ANPR_SERVER=build/bin/tavrin-anpr-server node --test tests/server/api_docs.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import SwaggerParser from '@apidevtools/swagger-parser';
import Ajv2020 from 'ajv/dist/2020.js';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';
import { startServerProgram } from '../support/server_program.mjs';

const SERVER = process.env.TAVRIN_ANPR_SERVER;
const SCENE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'samples', 'scene-01.jpg');

let server;
let description;
before(async () => {
  server = await startServerProgram(SERVER);
  const answer = await fetch(`${server.base}/openapi.json`);
  assert.equal(answer.status, 200);
  description = await answer.json();
});
after(async () => { if (server) await server.stop(); });

const operation = (method, path) => {
  const found = description.paths[path]?.[method];
  assert.ok(found, `${method.toUpperCase()} ${path} is not described`);
  return found;
};

test('the description passes the OpenAPI validator', async () => {
  assert.equal(description.openapi, '3.1.0');
  await SwaggerParser.validate(structuredClone(description));
});

test('bodies and answers carry the media types and records the routes use', () => {
  const cases = [
    // [method, path, 'body' or an answer status, media type, what the schema must hold]
    ['post', '/api/anpr', 'body', 'multipart/form-data', { image: { format: 'binary' } }],
    ['post', '/api/anpr/mmc/batch', 'body', 'multipart/form-data', { images: { type: 'array' } }],
    ['post', '/api/anpr/base64', 'body', 'application/json', { $ref: '#/components/schemas/Base64ImageRequest' }],
    ['post', '/api/anpr/binary', 'body', 'application/octet-stream', { format: 'binary' }],
    ['post', '/api/anpr/url', 'body', 'application/json', { url: { type: 'string' } }],
    ['post', '/api/watchlist', 'body', 'application/json', { $ref: '#/components/schemas/WatchlistItem' }],
    ['post', '/api/anpr', '200', 'application/json', { $ref: '#/components/schemas/ANPRResponse' }],
    ['post', '/api/anpr/mmc/url', '200', 'application/json', { $ref: '#/components/schemas/ANPRResponse' }],
    ['post', '/api/anpr/batch', '200', 'application/json', { $ref: '#/components/schemas/BatchResult' }],
    ['get', '/api/images/{filename}', '200', 'image/jpeg', { format: 'binary' }],
    ['get', '/api/events', '200', 'text/event-stream', { type: 'string' }],
    ['get', '/api/history/export/{fmt}', '200', 'text/csv', { type: 'string' }],
    ['get', '/api/history/export/{fmt}', '200', 'application/json', { items: { $ref: '#/components/schemas/HistoryExportRow' } }],
    ['get', '/api/history/{detection_id}', '404', 'application/json', { $ref: '#/components/schemas/HTTPError' }],
    ['put', '/api/threads', '422', 'application/json', { $ref: '#/components/schemas/HTTPValidationError' }],
    ['get', '/', '200', 'text/html', { type: 'string' }],
  ];
  for (const [method, path, where, mediaType, expected] of cases) {
    const op = operation(method, path);
    const content = where === 'body' ? op.requestBody?.content : op.responses[where]?.content;
    const schema = content?.[mediaType]?.schema;
    assert.ok(schema, `${method} ${path} ${where}: no ${mediaType}`);
    const shown = schema.properties ?? schema;
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'object') {
        for (const [inner, innerValue] of Object.entries(value)) {
          assert.deepEqual(shown[key]?.[inner], innerValue, `${method} ${path} ${where} ${key}.${inner}`);
        }
      } else {
        assert.deepEqual(shown[key], value, `${method} ${path} ${where} ${key}`);
      }
    }
  }
  // Every record an answer points at is described.
  const refs = JSON.stringify(description).match(/#\/components\/schemas\/[A-Za-z0-9]+/g);
  for (const ref of new Set(refs)) {
    assert.ok(description.components.schemas[ref.split('/').pop()], `${ref} is not described`);
  }
  const anpr = description.components.schemas.ANPRResponse;
  assert.deepEqual(anpr.properties.results.items, { $ref: '#/components/schemas/DetectionResult' });
});

// The JSON Schema validator of one described answer.
function answerValidator(ajv, method, path, status) {
  const pointer = ['paths', path, method, 'responses', String(status), 'content', 'application/json', 'schema']
    .map((part) => part.replaceAll('~', '~0').replaceAll('/', '~1')).join('/');
  return ajv.compile({ $ref: `openapi.json#/${pointer}` });
}

test('the answers the server really gives fit their described records', async () => {
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true });
  ajv.addSchema(description, 'openapi.json');
  const call = async (method, path, init = {}) => {
    const answer = await fetch(`${server.base}${path}`, { method: method.toUpperCase(), ...init });
    return { status: answer.status, body: await answer.json() };
  };
  const json = (body) => ({ headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const upload = (field) => {
    const form = new FormData();
    form.append(field, new Blob([readFileSync(SCENE)], { type: 'image/jpeg' }), 'scene-01.jpg');
    return { body: form };
  };
  const image = readFileSync(SCENE);
  // In order: the watchlist entry and the recognitions make the history and alert answers
  // non-empty.
  const cases = [
    ['post', '/api/watchlist', json({ plate: 'RH983QD', label: 'probe' })],
    ['post', '/api/anpr', upload('image')],
    ['post', '/api/anpr/base64', json({ image: image.toString('base64') })],
    ['post', '/api/anpr/binary', { body: image }],
    ['post', '/api/anpr/batch', upload('images')],
    ['get', '/api/health'],
    ['get', '/api/health?detailed=true'],
    ['get', '/api/health/check'],
    ['get', '/api/regions'],
    ['get', '/api/region'],
    ['get', '/api/stats'],
    ['get', '/api/stats/chart'],
    ['get', '/api/history'],
    ['get', '/api/history/search?q=RH'],
    ['get', '/api/history/1'],
    ['get', '/api/history/export/json'],
    ['get', '/api/watchlist'],
    ['get', '/api/alerts'],
    ['get', '/api/alerts/count'],
    ['get', '/api/mmc/status'],
    ['get', '/api/logs'],
    ['get', '/api/threads'],
    ['get', '/api/config'],
    ['get', '/api/history/999999', {}, 404],
    ['put', '/api/threads', {}, 422],
    ['put', '/api/threads?count=99', {}, 400],
  ];
  for (const [method, target, init = {}, expectedStatus = 200] of cases) {
    const path = description.paths[target.split('?')[0]] ? target.split('?')[0]
      : Object.keys(description.paths).find((p) => new RegExp(`^${p.replace(/\{[^}]+\}/g, '[^/]+')}$`).test(target.split('?')[0]));
    const { status, body } = await call(method, target, init);
    assert.equal(status, expectedStatus, `${method} ${target}: ${JSON.stringify(body)}`);
    const validate = answerValidator(ajv, method, path, status);
    assert.ok(validate(body), `${method} ${target}: ${JSON.stringify(validate.errors)}\n${JSON.stringify(body)}`);
    if (target === '/api/history' || target === '/api/alerts') assert.ok(body.length > 0, target);
  }
});

test('parameters carry their types and defaults', () => {
  const parameter = (method, path, name) =>
    operation(method, path).parameters.find((p) => p.name === name);
  assert.deepEqual(parameter('get', '/api/history', 'limit'),
    { name: 'limit', in: 'query', required: false, schema: { type: 'integer', default: 100 } });
  assert.deepEqual(parameter('post', '/api/anpr/binary', 'region').schema,
    { type: ['string', 'null'], default: null });
  assert.deepEqual(parameter('put', '/api/threads', 'count'),
    { name: 'count', in: 'query', required: true, schema: { type: 'integer' } });
  assert.deepEqual(parameter('get', '/api/history/{detection_id}', 'detection_id').schema,
    { type: 'integer' });
  assert.deepEqual(operation('post', '/api/anpr').requestBody.content['multipart/form-data'].schema.required,
    ['image']);
});

test('the token header, bearer token and session cookie are the credentials; public routes need none', () => {
  const schemes = description.components.securitySchemes;
  assert.deepEqual(schemes.bearerToken.type, 'http');
  assert.deepEqual(schemes.bearerToken.scheme, 'bearer');
  assert.deepEqual([schemes.tokenHeader.in, schemes.tokenHeader.name], ['header', 'X-TV-ANPR-Token']);
  assert.deepEqual([schemes.sessionCookie.in, schemes.sessionCookie.name], ['cookie', 'tv_anpr_session']);
  assert.deepEqual(description.security,
    [{ bearerToken: [] }, { tokenHeader: [] }, { sessionCookie: [] }]);
  assert.deepEqual(operation('get', '/api/health').security, []);
  assert.deepEqual(operation('get', '/').security, []);
  assert.equal(operation('get', '/api/health/check').security, undefined);
  assert.ok(operation('get', '/api/config').responses['401']);
});

test('hidden routes stay hidden', () => {
  for (const path of ['/login', '/api/login', '/docs', '/redoc', '/openapi.json', '/docs/assets/{name}']) {
    assert.equal(description.paths[path], undefined, path);
  }
  assert.ok(!JSON.stringify(description).includes('/mcp'));
  assert.equal(operation('get', '/').tags, undefined);
});

// A browser context that lets requests reach 127.0.0.1 only: others are aborted and listed
// in `foreign`. Page errors are listed in `problems`.
async function openBrowser() {
  const browser = await launchChromium('tavrin-apidocs-browser-', { viewport: { width: 1280, height: 900 } });
  const foreign = [];
  await browser.context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (['data:', 'blob:'].includes(url.protocol) || url.hostname === '127.0.0.1') return route.continue();
    foreign.push(url.href);
    return route.abort();
  });
  const problems = [];
  browser.context.on('page', (page) => page.on('pageerror', (error) => problems.push(String(error))));
  return { ...browser, foreign, problems };
}

test('Swagger UI at /docs tries out the health route and gets 200', async () => {
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    // The deep link opens the operation (Swagger UI may render only what is in view).
    await page.goto(`${server.base}/docs#/Health/health`);
    const health = page.locator('#operations-Health-health');
    await health.locator('button.try-out__btn').click();
    await health.locator('button.execute').click();
    const status = health.locator('.live-responses-table .response .response-col_status').first();
    await status.waitFor();
    assert.equal((await status.textContent()).trim(), '200');
    const body = JSON.parse(await health.locator('.live-responses-table .microlight').first().textContent());
    assert.equal(body.status, 'ok');
    assert.deepEqual(browser.foreign, []);
    assert.deepEqual(browser.problems, []);
  } finally {
    await browser.close();
  }
});

function groupsOf(document) {
  const groups = new Set();
  for (const methods of Object.values(document.paths)) {
    for (const op of Object.values(methods)) for (const tag of op.tags ?? []) groups.add(tag);
  }
  return [...groups];
}

test('ReDoc at /redoc renders every group', async () => {
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.base}/redoc`);
    const menu = page.locator('.menu-content');
    await menu.waitFor();
    const groups = groupsOf(description);
    assert.deepEqual(groups, ['Images', 'Health', 'Info', 'Detection', 'Detection + MMC', 'Stats',
      'Watchlist', 'MMC', 'System']);
    for (const group of groups) {
      await menu.locator('label', { hasText: new RegExp(`^${group.replace(/[+]/g, '\\+')}$`) }).first().waitFor();
    }
    await page.locator('h2', { hasText: 'Anpr File' }).first().waitFor();
    assert.deepEqual(browser.foreign, []);
    assert.deepEqual(browser.problems, []);
  } finally {
    await browser.close();
  }
});
