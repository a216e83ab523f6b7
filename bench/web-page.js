// The page in headless Chromium against the command line on the same files:
// 1 million fixed-length records, a 100 MB NAACCR XML document and a 3 GB
// fixed-length file, each converted once in the page (from Convert to the
// downloads offered; the review list and the summary ticked, as the page
// starts) and once by the command line with the same outputs. Prints the wall time of each and
// the peak resident memory of the page's renderer (the page and its Worker)
// and of the command line. Run by bench/web-page.sh, which builds what it
// needs.
//   node bench/web-page.js SITE_DIR PLAYWRIGHT_DIR ICDO3TO2 TMP [CASE...]
// CASE: fixed-1m, fixed-1m-plain (no review list, no summary), xml-100mb,
// fixed-3gb (default: all four).
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { root, serve, launch, rendererMemory } = require('../tests/web/harness.js');

const [site, playwrightDir, native, tmp] = process.argv.slice(2, 6).map((p) => path.resolve(p));
const wanted = process.argv.slice(6);
const sampleLayout = {
  in_length: '40', out_length: '49', site_col: '21', hist_col: '25', beh_col: '29',
  icd2_hist_col: '41', icd2_beh_col: '45', flags_col: '46',
};

function generate(name, command, args) {
  const file = path.join(tmp, name);
  if (!fs.existsSync(file)) {
    const fd = fs.openSync(file, 'w');
    execFileSync(command, args, { stdio: ['ignore', fd, 'inherit'], maxBuffer: 1 << 30 });
    fs.closeSync(fd);
  }
  return file;
}

// `bytes` of the sample's records, repeated.
function repeated(name, bytes) {
  const file = path.join(tmp, name);
  if (fs.existsSync(file)) return file;
  const sample = fs.readFileSync(path.join(root, 'samples', 'sample.txt'));
  const block = Buffer.concat(Array(Math.floor((8 << 20) / sample.length)).fill(sample));
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < bytes; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return file;
}

const cases = {
  'fixed-1m': () => ({
    file: generate('fixed-1m.txt', path.join(root, 'samples', 'make-sample.sh'), ['1000000', '7']),
    format: 'fixed', layout: sampleLayout }),
  // The same without the review list and the summary.
  'fixed-1m-plain': () => ({ ...cases['fixed-1m'](), lists: false }),
  'xml-100mb': () => ({
    file: generate('naaccr-100mb.xml', path.join(root, 'samples', 'make-naaccr-xml.sh'), ['125000', '7']),
    format: 'naaccr-xml' }),
  'fixed-3gb': () => ({ file: repeated('fixed-3gb.txt', 3 * 1024 ** 3), format: 'fixed', layout: sampleLayout }),
};

function nativeRun({ file, format, layout = {}, lists = true }) {
  const out = path.join(tmp, 'native');
  fs.mkdirSync(out, { recursive: true });
  const options = { in_length: '--input-length', out_length: '--output-length', site_col: '--site-col',
                    hist_col: '--hist-col', beh_col: '--beh-col', icd2_hist_col: '--icdo2-hist-col',
                    icd2_beh_col: '--icdo2-beh-col', flags_col: '--flags-col' };
  const args = ['-f', '%e %M', native, 'convert', '--quiet', '--format', format, '--input', file,
                '--output', path.join(out, 'output'), '--report', path.join(out, 'report')];
  if (lists) args.push('--review', path.join(out, 'review'), '--summary', path.join(out, 'summary'));
  for (const key of Object.keys(layout)) args.push(options[key], layout[key]);
  const result = spawnSync('/usr/bin/time', args, { encoding: 'utf8' });
  fs.rmSync(out, { recursive: true, force: true });
  if (result.status !== 0) throw new Error('the command line failed: ' + result.stderr);
  const [seconds, kb] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { seconds, peak: kb * 1024 };
}

async function pageRun(context, server, profile, { file, format, layout = {}, lists = true }) {
  const page = await context.newPage();
  page.setDefaultTimeout(3600 * 1000);
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === '1', undefined, { polling: 100 });
  await page.setInputFiles('#input', file);
  await page.waitForFunction(() => document.getElementById('format-note').textContent !== '',
                             undefined, { polling: 100 });
  await page.selectOption('#format', format);
  for (const key of Object.keys(layout)) await page.fill('#' + key, layout[key]);
  await page.setChecked('#review', lists);
  await page.setChecked('#summary', lists);
  let peak = rendererMemory(profile);
  const idle = peak;
  const sampler = setInterval(() => { peak = Math.max(peak, rendererMemory(profile)); }, 200);
  const start = Date.now();
  await page.click('#convert');
  await page.waitForFunction(() => !document.getElementById('results').hidden ||
                                   document.getElementById('message').textContent !== '',
                             undefined, { polling: 50 });
  const seconds = (Date.now() - start) / 1000;
  clearInterval(sampler);
  const message = await page.locator('#message').textContent();
  if (message) throw new Error('the page failed: ' + message);
  await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
  });
  await page.close();
  return { seconds, peak, idle };
}

async function main() {
  fs.mkdirSync(tmp, { recursive: true });
  const server = await serve(site);
  const profile = path.join(tmp, 'profile');
  const context = await launch(playwrightDir, profile);
  const mb = (bytes) => (bytes / 1e6).toFixed(0) + ' MB';
  console.log('case            input     page s   page MB/s  renderer peak (idle)   native s  native MB/s  native peak');
  for (const name of wanted.length > 0 ? wanted : Object.keys(cases)) {
    const job = cases[name]();
    const size = fs.statSync(job.file).size;
    const page = await pageRun(context, server, profile, job);
    const cli = nativeRun(job);
    console.log([name.padEnd(14), mb(size).padStart(8), page.seconds.toFixed(2).padStart(8),
                 (size / 1e6 / page.seconds).toFixed(1).padStart(10),
                 (mb(page.peak) + ' (' + mb(page.idle) + ')').padStart(22),
                 cli.seconds.toFixed(2).padStart(9), (size / 1e6 / cli.seconds).toFixed(1).padStart(11),
                 mb(cli.peak).padStart(12)].join('  '));
  }
  await context.close();
  await server.close();
}

main().catch((e) => {
  console.error(e && e.stack);
  process.exitCode = 1;
});
