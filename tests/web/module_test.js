// The page's module under node: every sample in every format converts into
// the same bytes as the command line's (output, report, review list,
// summary); an error comes back with the command line's message and the next
// run still works; a stop request leaves nothing offered.
//   node tests/web/module_test.js MODULE_DIR NATIVE_ICDO3TO2
// Prints "ok - NAME" or "FAIL - NAME: why" per case and "N passed, N failed".
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { root, layoutOptions, nativeRun, runCases } = require('./harness.js');

const moduleDir = path.resolve(process.argv[2] || path.join(root, 'build-web', 'module'));
const native = path.resolve(process.argv[3] || path.join(root, 'build', 'cli', 'icdo3to2'));
const glue = require(path.join(root, 'web', 'glue.js'));
const createIcdModule = require(path.join(moduleDir, 'icdo3to2.js'));
const samples = path.join(root, 'samples');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'icdo3to2-web-'));

// An output the run writes, over a file, as a FileSystemSyncAccessHandle.
function fileHandle(file) {
  const fd = fs.openSync(file, 'w');
  return {
    write: (view, { at }) => fs.writeSync(fd, view, 0, view.length, at),
    flush: () => {},
    close: () => fs.closeSync(fd),
  };
}

async function run(mod, fields, input, dir, { stop = false, handles = null } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const blob = await fs.openAsBlob(input);
  const open =
    handles || glue.kSlots.map((slot) => (fields[slot] ? fileHandle(path.join(dir, slot)) : null));
  mod.icdIo = glue.makeIo(mod, blob.stream(), open, () => {});
  mod.icdIo.stopRequested = stop;
  const request = glue.request({ ...fields, input: path.basename(input), input_size: blob.size });
  const answer = JSON.parse(await mod.ccall('icd_run', 'string', ['string'], [request], { async: true }));
  mod.icdIo.release();
  return answer;
}

function detect(mod, file) {
  const head = fs.readFileSync(file).subarray(0, 1 << 20);
  const ptr = mod._malloc(head.length);
  mod.HEAPU8.set(head, ptr);
  const answer = JSON.parse(mod.UTF8ToString(mod._icd_detect(ptr, head.length)));
  mod._free(ptr);
  return answer;
}

function readSettings(mod, file) {
  mod.FS.writeFile('/job.cvt', fs.readFileSync(file));
  return JSON.parse(mod.ccall('icd_read_settings', 'string', ['string'], ['/job.cvt'])).entries;
}

// A run of the page and of the command line on one sample, all four files.
async function sameAsNative(mod, name, { format, file, layout = {}, replace = false }) {
  const input = path.join(samples, file);
  const found = detect(mod, input);
  assert.strictEqual(found.format, format, 'format found in ' + file);
  const names = glue.outputNames(file);
  const fields = { format, delimiter: found.delimiter, ...layout, ...names, replace: replace ? 1 : 0 };
  const page = await run(mod, fields, input, path.join(scratch, name, 'page'));
  assert.strictEqual(page.status, 'done', page.message);
  const dir = path.join(scratch, name, 'native');
  const result = nativeRun(native, { format, input, layout, replace, gzip: /\.gz$/.test(names.output) }, dir);
  assert.strictEqual(result.status, 0, result.stderr);
  for (const slot of glue.kSlots) {
    const a = fs.readFileSync(path.join(scratch, name, 'page', slot));
    const b = fs.readFileSync(path.join(dir, slot));
    assert.ok(a.equals(b), slot + ' differs from the command line\'s');
  }
  assert.strictEqual(page.report, fs.readFileSync(path.join(dir, 'report'), 'latin1'));
}

async function main() {
  const mod = await createIcdModule({
    wasmBinary: fs.readFileSync(path.join(moduleDir, 'icdo3to2.wasm')),
    print: () => {},
    printErr: (text) => process.stderr.write(text + '\n'),
  });
  const settings = readSettings(mod, path.join(samples, 'sample.cvt'));
  const layout = {};
  for (const key of Object.keys(layoutOptions)) layout[key] = settings[key];
  const fixedFields = { format: 'fixed', ...layout, ...glue.outputNames('sample.txt') };

  const cases = [
    ['settings file read', async () => {
      assert.deepStrictEqual(layout, {
        in_length: '40', out_length: '49', site_col: '21', hist_col: '25', beh_col: '29',
        icd2_hist_col: '41', icd2_beh_col: '45', flags_col: '46' });
      assert.strictEqual(settings.input, 'samples/sample.txt');
    }],
    ['names as the command line names them', async () => {
      assert.deepStrictEqual(glue.outputNames('C:\\data\\sample-naaccr.txt.gz'), {
        output: 'sample-naaccr-icdo2.txt.gz', report: 'sample-naaccr-report.txt',
        review: 'sample-naaccr-review.csv', summary: 'sample-naaccr-summary.csv' });
      assert.strictEqual(glue.outputNames('records').output, 'records-icdo2');
    }],
    ['fixed records (sample.txt, sample.cvt)',
      () => sameAsNative(mod, 'fixed', { format: 'fixed', file: 'sample.txt', layout })],
    ['CSV (sample.csv)', () => sameAsNative(mod, 'csv', { format: 'csv', file: 'sample.csv' })],
    ['CSV replacing existing codes',
      () => sameAsNative(mod, 'csv-replace', { format: 'csv', file: 'sample.csv', replace: true })],
    ['NAACCR flat records, gzip in and out (sample-naaccr.txt.gz)',
      () => sameAsNative(mod, 'flat', { format: 'naaccr-flat', file: 'sample-naaccr.txt.gz' })],
    ['NAACCR XML (sample.xml)',
      () => sameAsNative(mod, 'xml', { format: 'naaccr-xml', file: 'sample.xml' })],
    ['NAACCR XML replacing existing codes',
      () => sameAsNative(mod, 'xml-replace', { format: 'naaccr-xml', file: 'sample.xml', replace: true })],
    ['a wrong record length fails with the command line\'s message, and the next run works', async () => {
      const input = path.join(samples, 'sample.txt');
      const page = await run(mod, { ...fixedFields, in_length: '41' }, input, path.join(scratch, 'wrong'));
      const args = ['convert', '--input', input, '--output', 'o', '--report', 'r'];
      for (const key of Object.keys(layoutOptions)) args.push(layoutOptions[key], key === 'in_length' ? '41' : layout[key]);
      const result = spawnSync(native, args, { cwd: scratch, encoding: 'utf8' });
      assert.strictEqual(result.status, 1);
      assert.strictEqual(page.status, 'failed');
      assert.strictEqual('icdo3to2: ' + page.message + '\n', result.stderr);
      await sameAsNative(mod, 'after-failure', { format: 'fixed', file: 'sample.txt', layout });
    }],
    ['a layout that does not fit is named before the run', async () => {
      const answer = JSON.parse(mod.ccall('icd_check', 'string', ['string'],
        [glue.request({ ...fixedFields, input: 'sample.txt', in_length: '0' })]));
      assert.deepStrictEqual(answer.problems.map((p) => p.entry), ['in_length']);
      assert.match(answer.problems[0].message, /^Length of Input Record is 0; it must be at least 1/);
      const fine = JSON.parse(mod.ccall('icd_check', 'string', ['string'],
        [glue.request({ ...fixedFields, input: 'sample.txt' })]));
      assert.deepStrictEqual(fine.problems, []);
    }],
    ['a stop request stops the run, and the next run works', async () => {
      const page = await run(mod, fixedFields, path.join(samples, 'sample.txt'),
                             path.join(scratch, 'stop'), { stop: true });
      assert.strictEqual(page.status, 'stopped');
      assert.match(page.message, /^Stopped on request/);
      await sameAsNative(mod, 'after-stop', { format: 'fixed', file: 'sample.txt', layout });
    }],
    ['a full storage fails the run with the reason', async () => {
      const full = {
        write: () => { const e = new Error('quota'); e.name = 'QuotaExceededError'; throw e; },
        flush: () => {}, close: () => {},
      };
      const dir = path.join(scratch, 'full');
      fs.mkdirSync(dir);
      const page = await run(mod, fixedFields, path.join(samples, 'sample.txt'), dir,
                             { handles: [full, fileHandle(path.join(dir, 'report')), null, null] });
      assert.strictEqual(page.status, 'failed');
      assert.strictEqual(page.message, 'Cannot write output file "sample-icdo2.txt": there is no more ' +
                                       "room in the browser's storage for this page");
    }],
  ];

  const ok = await runCases(cases);
  fs.rmSync(scratch, { recursive: true, force: true });
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => {
  console.log('FAIL - module: ' + (e && e.stack));
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
