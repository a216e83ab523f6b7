// The page in headless Chromium, served on 127.0.0.1: samples chosen with the
// file input and converted, their downloads byte for byte the command
// line's; a layout that does not fit named at its entry; Cancel in the middle
// of a large file offers nothing; no request after loading; the files of a
// tab that is gone removed; opened from the disk, the page says so.
//   node tests/web/page_test.js SITE_DIR PLAYWRIGHT_DIR NATIVE_ICDO3TO2 [--screenshot PNG]
// Prints "ok - NAME" or "FAIL - NAME: why" per case and "N passed, N failed".
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, serve, launch, nativeRun, runCases } = require('./harness.js');

const [site, playwrightDir, native] = process.argv.slice(2, 5).map((p) => path.resolve(p));
const shotAt = process.argv.indexOf('--screenshot');
const screenshot = shotAt > 0 ? path.resolve(process.argv[shotAt + 1]) : null;
const samples = path.join(root, 'samples');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'icdo3to2-page-'));
const kSlots = ['output', 'report', 'review', 'summary'];
// Waits poll on a timer: animation frames stop while a download has the
// page out of view.
const kPoll = { polling: 100 };

const sampleLayout = {
  in_length: '40', out_length: '49', site_col: '21', hist_col: '25', beh_col: '29',
  icd2_hist_col: '41', icd2_beh_col: '45', flags_col: '46',
};

async function chooseInput(page, file) {
  await page.setInputFiles('#input', file);
  await page.waitForFunction((name) => document.getElementById('input-note').textContent.includes(name) &&
                                       document.getElementById('format-note').textContent !== '',
                             path.basename(file), kPoll);
}

// Presses Convert from the keyboard and waits for the run's end.
async function convert(page) {
  await page.focus('#convert');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('convert').disabled === false &&
    (!document.getElementById('results').hidden || document.getElementById('message').textContent !== '' ||
     document.querySelector('[aria-invalid="true"]') !== null), undefined, kPoll);
}

async function downloads(page, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const names = {};
  for (const slot of kSlots) {
    const link = page.locator('a[data-slot="' + slot + '"]');
    names[slot] = await link.getAttribute('download');
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.strictEqual(download.suggestedFilename(), names[slot]);
    await download.saveAs(path.join(dir, slot));
  }
  return names;
}

function assertSameFiles(a, b) {
  for (const slot of kSlots) {
    assert.ok(fs.readFileSync(path.join(a, slot)).equals(fs.readFileSync(path.join(b, slot))),
              slot + ' differs from the command line\'s');
  }
}

// A fixed-length file of `records` copies of the sample's records.
function bigFixedFile(file, bytes) {
  const sample = fs.readFileSync(path.join(samples, 'sample.txt'));
  const fd = fs.openSync(file, 'w');
  const block = Buffer.concat(Array(Math.ceil((4 << 20) / sample.length)).fill(sample));
  for (let written = 0; written < bytes; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
}

// The files in the origin-private file system, as "folder/name".
function storedFiles(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const files = [];
    for await (const [name, entry] of root.entries()) {
      if (entry.kind !== 'directory') continue;
      for await (const inner of entry.keys()) files.push(name + '/' + inner);
    }
    return files;
  });
}

async function main() {
  const server = await serve(site);
  const context = await launch(playwrightDir, path.join(scratch, 'profile'),
                               { viewport: { width: 1000, height: 900 } });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(Number(process.env.ICD_PAGE_TIMEOUT || 120000));
  if (process.env.ICD_PAGE_DEBUG) {
    page.on('console', (m) => console.error('console: ' + m.text()));
    page.on('pageerror', (e) => console.error('pageerror: ' + e.message));
  }
  const browserRequests = [];
  context.on('request', (request) => browserRequests.push(request.url()));
  let loadedRequests = 0;
  let browserLoaded = 0;

  const cases = [
    ['the page loads from the server alone', async () => {
      await page.goto(server.url);
      await page.waitForFunction(() => document.body.dataset.ready === '1', undefined, kPoll);
      loadedRequests = server.log.length;
      browserLoaded = browserRequests.length;
      for (const url of browserRequests) assert.ok(url.startsWith(server.url), 'asked for ' + url);
      for (const file of ['/glue.js', '/page.js', '/worker.js', '/icdo3to2.js', '/icdo3to2.wasm']) {
        assert.ok(server.log.includes(file), file + ' not loaded');
      }
    }],
    ['fixed records: settings file, labelled entries, downloads equal the command line\'s', async () => {
      await chooseInput(page, path.join(samples, 'sample.txt'));
      assert.strictEqual(await page.inputValue('#format'), 'fixed');
      assert.strictEqual(await page.inputValue('#output'), 'sample-icdo2.txt');
      assert.strictEqual(await page.inputValue('#report'), 'sample-report.txt');
      await page.setInputFiles('#settings', path.join(samples, 'sample.cvt'));
      await page.waitForFunction(() => document.getElementById('settings-note').textContent !== '',
                                  undefined, kPoll);
      for (const [label, key] of [['Length of Input Record:', 'in_length'],
                                  ['Conversion Flags Start Column (4 characters):', 'flags_col'],
                                  ['ICD-O-3 Topology Start Column (4 characters):', 'site_col']]) {
        assert.strictEqual(await page.getByLabel(label, { exact: true }).inputValue(), sampleLayout[key]);
      }
      await convert(page);
      assert.strictEqual(await page.locator('#message').textContent(), '');
      const names = await downloads(page, path.join(scratch, 'fixed', 'page'));
      assert.deepStrictEqual(names, { output: 'sample-icdo2.txt', report: 'sample-report.txt',
                                      review: 'sample-review.csv', summary: 'sample-summary.csv' });
      const dir = path.join(scratch, 'fixed', 'native');
      const result = nativeRun(native, { format: 'fixed', input: path.join(samples, 'sample.txt'),
                                         layout: sampleLayout }, dir);
      assert.strictEqual(result.status, 0, result.stderr);
      assertSameFiles(path.join(scratch, 'fixed', 'page'), dir);
      const counts = await page.locator('#counts dd').allTextContents();
      assert.strictEqual(counts.length, 7);
      if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
    }],
    ['every control has a name a screen reader can read, and the page reflows at 200 % zoom', async () => {
      const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, button')]
        .filter((e) => (e.labels === null || e.labels.length === 0) && e.textContent.trim() === '')
        .map((e) => e.id));
      assert.deepStrictEqual(unnamed, []);
      // 200 % of a window 640 pixels wide: 320 CSS pixels, with the errors shown.
      await page.getByLabel('Length of Input Record:', { exact: true }).fill('0');
      await convert(page);
      await page.setViewportSize({ width: 320, height: 900 });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      await page.setViewportSize({ width: 1000, height: 900 });
      assert.ok(overflow <= 0, 'wider than the window by ' + overflow + ' pixels');
    }],
    ['a layout that does not fit is named at its entry, and the next run works', async () => {
      await page.getByLabel('Length of Input Record:', { exact: true }).fill('0');
      await convert(page);
      assert.strictEqual(await page.getAttribute('#in_length', 'aria-invalid'), 'true');
      assert.match(await page.locator('#in_length-error').textContent(), /^Length of Input Record is 0/);
      assert.ok(await page.locator('#results').isHidden());
      await page.getByLabel('Length of Input Record:', { exact: true }).fill('41');
      await convert(page);
      assert.match(await page.locator('#message').textContent(), /^Input record 1 is not followed by its line end/);
      await page.getByLabel('Length of Input Record:', { exact: true }).fill('40');
      await convert(page);
      assert.ok(await page.locator('#results').isVisible());
    }],
    ...[['NAACCR XML', 'naaccr-xml', 'sample.xml'],
        ['NAACCR flat records, gzip', 'naaccr-flat', 'sample-naaccr.txt.gz'],
        ['CSV', 'csv', 'sample.csv']].map(([title, format, file]) => [
      title + ': found in the file, downloads equal the command line\'s', async () => {
        await chooseInput(page, path.join(samples, file));
        assert.strictEqual(await page.inputValue('#format'), format);
        assert.ok(await page.locator('#in_length').isHidden());
        await convert(page);
        assert.strictEqual(await page.locator('#message').textContent(), '');
        const names = await downloads(page, path.join(scratch, format, 'page'));
        const dir = path.join(scratch, format, 'native');
        const result = nativeRun(native, { format, input: path.join(samples, file),
                                           gzip: names.output.endsWith('.gz') }, dir);
        assert.strictEqual(result.status, 0, result.stderr);
        assertSameFiles(path.join(scratch, format, 'page'), dir);
      }]),
    ['Cancel in the middle of a large file offers nothing', async () => {
      const big = path.join(scratch, 'big.txt');
      bigFixedFile(big, 400 << 20);
      await chooseInput(page, big);
      await page.setInputFiles('#settings', path.join(samples, 'sample.cvt'));
      await page.waitForFunction(() => document.getElementById('settings-note').textContent.includes('sample.cvt'),
                                  undefined, kPoll);
      await page.click('#convert');
      await page.waitForFunction(() => {
        const bar = document.getElementById('progress');
        return !document.getElementById('progress-area').hidden && bar.value > 0.05 && /records done/.test(document.getElementById('progress-text').textContent);
      }, undefined, kPoll);
      // The run gave Cancel the focus: a keyboard user presses Enter.
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'cancel');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('convert').disabled === false, undefined, kPoll);
      assert.match(await page.locator('#message').textContent(), /^Stopped on request/);
      assert.ok(await page.locator('#results').isHidden());
      assert.strictEqual(await page.locator('#downloads a').count(), 0);
      assert.deepStrictEqual(await storedFiles(page), []);
      fs.rmSync(big);
    }],
    ['nothing was requested after loading', async () => {
      assert.deepStrictEqual(server.log.slice(loadedRequests), []);
      const later = browserRequests.slice(browserLoaded).filter((url) => !/^(blob|data):/.test(url));
      assert.deepStrictEqual(later, []);
    }],
    ['the files of a tab that is gone are removed when the page opens again', async () => {
      await chooseInput(page, path.join(samples, 'sample.xml'));
      await convert(page);
      assert.strictEqual((await storedFiles(page)).length, 4);
      await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        const gone = await root.getDirectoryHandle('run-gone', { create: true });
        await gone.getFileHandle('output', { create: true });
      });
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === '1', undefined, kPoll);
      assert.deepStrictEqual(await storedFiles(page), []);
    }],
    ['opened from the disk, the page says it must be served', async () => {
      await page.goto('file://' + path.join(site, 'index.html'));
      await page.waitForFunction(() => /must come from a web server/.test(document.getElementById('loading').textContent),
                                 undefined, kPoll);
      assert.ok(await page.locator('#convert').isDisabled());
    }],
  ];

  const ok = await runCases(cases);
  await context.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => {
  console.log('FAIL - page: ' + (e && e.stack));
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
