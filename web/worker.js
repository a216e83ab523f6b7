// The page's Worker: loads the module once and runs every conversion in it,
// the input read from the chosen File as a stream, the outputs written to
// the origin-private file system, where the page offers them for download.
// Nothing here asks the network for anything after the module is loaded.
'use strict';
importScripts('glue.js', 'icdo3to2.js');

const ready = createIcdModule({
  locateFile: (name) => name,
  print: () => {},
  printErr: () => {},
});
// The outputs of this tab's last run, one file per slot of IcdGlue.kSlots,
// in a folder of its own: another tab of the page has its own. The tab holds
// a lock named after its folder while it lives, so that a folder left by a
// tab that is gone (closed, even in the middle of a run) is known and
// removed.
const kFolder = 'run-' + crypto.randomUUID();
let io = null;  // the run going on
// Cancel came for the run asked for last; it may come before that run has
// opened its files.
let cancelled = false;

const held = new Promise((resolve) => {
  navigator.locks.request('icdo3to2-' + kFolder, () => {
    resolve();
    return new Promise(() => {});  // held until the tab goes
  });
});

async function runFolder() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(kFolder, { create: true });
}

// Removes the files of an earlier run.
async function clearFolder(folder) {
  const names = [];
  for await (const name of folder.keys()) names.push(name);
  for (const name of names) await folder.removeEntry(name, { recursive: true });
}

// Removes the folders of tabs that are gone.
async function removeLeftovers() {
  await held;
  const root = await navigator.storage.getDirectory();
  const live = new Set((await navigator.locks.query()).held.map((lock) => lock.name));
  const names = [];
  for await (const name of root.keys()) names.push(name);
  for (const name of names) {
    if (!name.startsWith('run-') || live.has('icdo3to2-' + name)) continue;
    try {
      await root.removeEntry(name, { recursive: true });
    } catch (e) {
      // in use after all: left for the next time
    }
  }
}

function call(mod, name, args) {
  return JSON.parse(mod.ccall(name, 'string', args.map(() => 'string'), args));
}

async function detect(mod, file) {
  // Enough of a gzip file to unzip the bytes the detection looks at.
  const head = new Uint8Array(await file.slice(0, 1 << 20).arrayBuffer());
  const ptr = mod._malloc(Math.max(head.length, 1));
  try {
    mod.HEAPU8.set(head, ptr);
    return JSON.parse(mod.UTF8ToString(mod._icd_detect(ptr, head.length)));
  } finally {
    mod._free(ptr);
  }
}

async function readSettings(mod, file) {
  mod.FS.writeFile('/settings.cvt', new Uint8Array(await file.arrayBuffer()));
  try {
    return call(mod, 'icd_read_settings', ['/settings.cvt']);
  } finally {
    mod.FS.unlink('/settings.cvt');
  }
}

async function run(mod, file, fields) {
  const folder = await runFolder();
  await clearFolder(folder);
  const handles = [];
  let answer;
  try {
    for (const slot of IcdGlue.kSlots) {
      if (!fields[slot]) {
        handles.push(null);
        continue;
      }
      const entry = await folder.getFileHandle(slot, { create: true });
      handles.push(await entry.createSyncAccessHandle());
    }
    let shown = 0;
    io = IcdGlue.makeIo(mod, file.stream(), handles, (done, total, records) => {
      const now = performance.now();
      if (now - shown < 100 && done < total) return;
      shown = now;
      postMessage({ type: 'progress', done, total, records });
    });
    io.stopRequested = cancelled;
    mod.icdIo = io;
    const request = IcdGlue.request({ ...fields, input: file.name, input_size: file.size });
    answer = JSON.parse(await mod.ccall('icd_run', 'string', ['string'], [request], { async: true }));
  } catch (e) {
    answer = { status: 'failed', message: (e && e.message) || String(e) };
  } finally {
    if (io !== null) io.release();
    io = null;
    handles.forEach((handle) => {
      if (handle === null) return;
      try {
        handle.close();
      } catch (e) {
        // closed by the run
      }
    });
  }
  // A run that stopped or failed leaves nothing to offer.
  if (answer.status !== 'done') await clearFolder(folder);
  return answer;
}

// One message at a time, except "cancel", which reaches the run while it
// waits for its input.
let queue = Promise.resolve();
onmessage = (event) => {
  const message = event.data;
  if (message.type === 'cancel') {
    cancelled = true;
    if (io !== null) io.stopRequested = true;
    return;
  }
  if (message.type === 'run') cancelled = false;
  queue = queue.then(async () => {
    let answer;
    try {
      const mod = await ready;
      if (message.type === 'detect') answer = await detect(mod, message.file);
      else if (message.type === 'settings') answer = await readSettings(mod, message.file);
      else if (message.type === 'check') answer = call(mod, 'icd_check', [IcdGlue.request(message.fields)]);
      else if (message.type === 'run') answer = await run(mod, message.file, message.fields);
    } catch (e) {
      answer = { status: 'failed', message: (e && e.message) || String(e) };
    }
    postMessage({ type: message.type, id: message.id, answer });
  });
};

// The converted files need the origin-private file system with synchronous
// access, which older browsers and some private windows lack.
function storageProblem() {
  if (typeof FileSystemFileHandle === 'undefined' || !navigator.storage ||
      !navigator.storage.getDirectory ||
      !('createSyncAccessHandle' in FileSystemFileHandle.prototype)) {
    return Promise.reject(new Error("this browser has no storage for the converted files " +
      "(the origin-private file system: Chrome or Edge 108 or later, Firefox 111 or later, " +
      "not in a private window)"));
  }
  return navigator.storage.getDirectory().catch((e) => {
    throw new Error("this browser gives the page no storage for the converted files (" +
                    e.message + "); a private window may not have it");
  });
}

Promise.all([ready, storageProblem(), removeLeftovers()]).then(
  () => postMessage({ type: 'ready', folder: kFolder }),
  (e) => postMessage({ type: 'broken', message: (e && e.message) || String(e) }),
);
