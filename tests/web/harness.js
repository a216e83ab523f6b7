// What the page's tests and its bench share: a static server on 127.0.0.1
// that logs every request, Debian's Chromium driven by playwright-core, and
// the command line's run of the same job.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..');

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.md': 'text/plain; charset=utf-8',
};

// Serves `dir` as any static web server would (no headers of its own
// beyond the content type); `log` holds every path asked for, in order.
function serve(dir) {
  const log = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    log.push(url.pathname);
    const name = path.join(dir, path.normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, ''));
    const file = url.pathname.endsWith('/') ? path.join(name, 'index.html') : name;
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: 'http://127.0.0.1:' + server.address().port + '/',
        log,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Debian's Chromium, headless, with a profile of its own in `profile` (a
// private window's origin-private file system lives in memory, a profile's
// on disk, as a user's does); playwright adds --no-sandbox as root. Returns
// the browser context.
async function launch(playwrightDir, profile, options = {}) {
  const { chromium } = require(path.join(playwrightDir, 'node_modules', 'playwright-core'));
  const binary = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => fs.existsSync(p));
  return chromium.launchPersistentContext(profile, {
    executablePath: binary, headless: true, acceptDownloads: true, ...options });
}

// The resident memory in bytes of the largest renderer process of the
// browser started with `profile`: the page's, which holds its Worker too
// (the others are a blank tab and spares, which a run does not touch).
function rendererMemory(profile) {
  const processes = new Map();  // pid: { parent, cmdline, rss }
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const status = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
      const rss = /VmRSS:\s+(\d+) kB/.exec(status);
      processes.set(pid, {
        parent: /PPid:\s+(\d+)/.exec(status)[1],
        cmdline: fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8'),
        rss: rss ? Number(rss[1]) * 1024 : 0,
      });
    } catch (e) {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid, hops = 0; processes.has(p) && hops < 10; p = processes.get(p).parent, hops++) {
      if (processes.get(p).cmdline.includes('--user-data-dir=' + profile)) return true;
    }
    return false;
  };
  let largest = 0;
  for (const [pid, info] of processes) {
    if (info.cmdline.includes('--type=renderer') && ours(pid)) largest = Math.max(largest, info.rss);
  }
  return largest;
}

const layoutOptions = {
  in_length: '--input-length', out_length: '--output-length', site_col: '--site-col',
  hist_col: '--hist-col', beh_col: '--beh-col', icd2_hist_col: '--icdo2-hist-col',
  icd2_beh_col: '--icdo2-beh-col', flags_col: '--flags-col',
};

// The command line's run of `input` in `format` into `dir`: its output,
// report, review list and summary under the names output, report, review
// and summary (gzip for an output whose page name ends in .gz).
function nativeRun(native, { format, input, layout = {}, replace = false, gzip = false }, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const output = gzip ? 'output.gz' : 'output';
  const args = ['convert', '--quiet', '--format', format, '--input', input, '--output', output,
                '--report', 'report', '--review', 'review', '--summary', 'summary'];
  for (const key of Object.keys(layout)) args.push(layoutOptions[key], layout[key]);
  if (replace) args.push('--replace-icdo2');
  const result = spawnSync(native, args, { cwd: dir, encoding: 'utf8' });
  if (result.status === 0 && gzip) fs.renameSync(path.join(dir, output), path.join(dir, 'output'));
  return result;
}

// Runs `cases` ([name, async body]) in order, printing "ok - NAME" or
// "FAIL - NAME: why" for each, and "N passed, N failed" at the end.
async function runCases(cases) {
  let passed = 0;
  let failed = 0;
  for (const [name, body] of cases) {
    try {
      await body();
      passed += 1;
      console.log('ok - ' + name);
    } catch (e) {
      failed += 1;
      console.log('FAIL - ' + name + ': ' + ((e && e.message) || e));
    }
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  return failed === 0;
}

module.exports = { root, serve, launch, rendererMemory, layoutOptions, nativeRun, runCases };
