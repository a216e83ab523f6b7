// The page: the job's entries, the Worker that converts, progress, Cancel,
// the results report's counts and the downloads. Every check and every
// message of a conversion comes from the module (worker.js); the page only
// shows them.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const kLayout = ['site_col', 'hist_col', 'beh_col', 'in_length', 'icd2_hist_col',
                   'icd2_beh_col', 'flags_col', 'out_length'];
  const kEntries = ['input', 'format', 'output', 'report', 'replace', ...kLayout];
  const kDownloads = [
    ['output', 'Converted file'],
    ['report', 'Results report'],
    ['review', 'Review list'],
    ['summary', 'Summary'],
  ];

  // Opened from the disk the browser gives the page no Worker and no storage.
  function broken(why) {
    $('loading').textContent = 'The converter could not be loaded: ' + why;
  }
  let worker;
  try {
    if (location.protocol === 'file:') throw new Error('opened from the disk');
    worker = new Worker('worker.js');
  } catch (e) {
    broken('the page must come from a web server, not from the disk (' + e.message +
           '); the README says how to serve it: python3 -m http.server --bind 127.0.0.1');
    return;
  }
  worker.onerror = (event) => broken(event.message || 'the Worker failed');
  let folderName = '';  // the Worker's folder of the origin-private file system
  let input = null;    // the File chosen
  let running = false;
  let started = 0;     // of the run, for the time left
  let urls = [];       // download links of the last run
  let asked = 0;
  const waiting = new Map();

  function ask(type, extra) {
    const id = ++asked;
    return new Promise((resolve) => {
      waiting.set(id, resolve);
      worker.postMessage({ type, id, ...extra });
    });
  }

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'ready') {
      folderName = m.folder;
      $('loading').textContent = '';
      $('loading').hidden = true;
      $('convert').disabled = false;
      document.body.dataset.ready = '1';
    } else if (m.type === 'broken') {
      broken(m.message);
    } else if (m.type === 'progress') {
      showProgress(m.done, m.total, m.records);
    } else if (waiting.has(m.id)) {
      waiting.get(m.id)(m.answer);
      waiting.delete(m.id);
    }
  };

  function isFixed() {
    return $('format').value === 'fixed';
  }

  function showFormat() {
    document.body.classList.toggle('fixed-format', isFixed());
  }

  function clearErrors() {
    for (const key of kEntries) {
      const error = $(key + '-error');
      if (error) error.textContent = '';
      const entry = $(key);
      if (entry) entry.removeAttribute('aria-invalid');
    }
    $('message').textContent = '';
  }

  function forgetResults() {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    $('downloads').textContent = '';
    $('counts').textContent = '';
    $('results').hidden = true;
  }

  async function chooseInput(file) {
    input = file;
    clearErrors();
    forgetResults();
    const names = IcdGlue.outputNames(file.name);
    $('output').value = names.output;
    $('report').value = names.report;
    $('format-note').textContent = '';
    $('input-note').textContent = 'Chosen: ' + file.name + ' (' + file.size.toLocaleString('en') +
                                  ' bytes). Choose another file or drop it on the page.';
    const found = await ask('detect', { file });
    if (found.format) {
      $('format').value = found.format;
      $('format').dataset.delimiter = found.delimiter;
      $('format-note').textContent = 'Found in the file: ' + $('format').selectedOptions[0].text +
                                     '. Choose another format from the list if it is not.';
    } else {
      $('message').textContent = found.message;
    }
    showFormat();
  }

  async function openSettings(file) {
    clearErrors();
    const answer = await ask('settings', { file });
    if (answer.status !== 'done') {
      $('settings-note').textContent = '';
      $('message').textContent = answer.message;
      return;
    }
    const e = answer.entries;
    for (const key of kLayout) $(key).value = e[key] === '0' && key === 'flags_col' ? '' : e[key];
    const base = (name) => name.replace(/^.*[\\/]/, '');
    if (e.output) $('output').value = base(e.output);
    if (e.report) $('report').value = base(e.report);
    $('format').value = 'fixed';
    showFormat();
    $('settings-note').textContent = 'Read ' + file.name +
      (e.input ? '; its input file is ' + e.input + (input ? '' : ': choose it above') : '') + '.';
  }

  function jobFields() {
    const fields = {
      format: $('format').value,
      input: input ? input.name : '',
      output: $('output').value,
      report: $('report').value,
      replace: !isFixed() && $('replace').checked ? 1 : 0,
    };
    if (fields.format === 'csv') fields.delimiter = $('format').dataset.delimiter || ',';
    if (fields.format === 'fixed') {
      for (const key of kLayout) fields[key] = $(key).value;
    }
    const names = IcdGlue.outputNames(input ? input.name : '');
    if ($('review').checked) fields.review = names.review;
    if ($('summary').checked) fields.summary = names.summary;
    return fields;
  }

  function showProblems(problems) {
    let first = null;
    for (const problem of problems) {
      const error = $(problem.entry + '-error') || $('message');
      error.textContent = (error.textContent ? error.textContent + ' ' : '') + problem.message;
      const entry = $(problem.entry);
      if (entry) {
        entry.setAttribute('aria-invalid', 'true');
        if (first === null) first = entry;
      }
    }
    if (first !== null) first.focus();
  }

  function duration(seconds) {
    seconds = Math.max(0, Math.round(seconds));
    if (seconds < 60) return seconds + ' s';
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + ' min ' + (seconds % 60) + ' s';
    return Math.floor(minutes / 60) + ' h ' + (minutes % 60) + ' min';
  }

  function showProgress(done, total, records) {
    const part = total > 0 ? Math.min(1, done / total) : 0;
    $('progress').value = part;
    let text = records.toLocaleString('en') + ' records done';
    const elapsed = (performance.now() - started) / 1000;
    if (part > 0 && elapsed >= 1) text += ', about ' + duration(elapsed / part - elapsed) + ' left';
    $('progress-text').textContent = text;
  }

  function setRunning(on) {
    running = on;
    $('convert').disabled = on;
    $('cancel').disabled = !on;
    for (const key of [...kEntries, 'settings', 'review', 'summary']) $(key).disabled = on;
    $('progress-area').hidden = !on;
    // Convert is disabled under the keyboard's focus: Cancel takes it.
    if (on) $('cancel').focus();
  }

  async function showResults(answer, fields) {
    const lines = answer.report.split('\r\n').filter((line) => /\d\s*$/.test(line));
    for (const line of lines) {
      const match = /^(.*?:)\s*(\d+)\s*$/.exec(line);
      if (!match) continue;
      const term = document.createElement('dt');
      term.textContent = match[1];
      const value = document.createElement('dd');
      value.textContent = Number(match[2]).toLocaleString('en');
      $('counts').append(term, value);
    }
    const root = await navigator.storage.getDirectory();
    const folder = await root.getDirectoryHandle(folderName);
    for (const [slot, what] of kDownloads) {
      if (!fields[slot]) continue;
      const file = await (await folder.getFileHandle(slot)).getFile();
      const url = URL.createObjectURL(file);
      urls.push(url);
      const link = document.createElement('a');
      link.href = url;
      link.download = fields[slot];
      link.textContent = fields[slot];
      link.dataset.slot = slot;
      const item = document.createElement('li');
      item.append(what + ': ', link, ' (' + file.size.toLocaleString('en') + ' bytes)');
      $('downloads').append(item);
    }
    $('results').hidden = false;
    $('results-title').focus();
  }

  async function convert(event) {
    event.preventDefault();
    if (running) return;
    clearErrors();
    forgetResults();
    const fields = jobFields();
    const checked = await ask('check', { fields });
    if (checked.problems && checked.problems.length > 0) {
      showProblems(checked.problems);
      return;
    }
    if (checked.message) {
      $('message').textContent = checked.message;
      return;
    }
    started = performance.now();
    showProgress(0, input.size, 0);
    setRunning(true);
    const answer = await ask('run', { file: input, fields });
    setRunning(false);
    if (answer.status === 'done') {
      await showResults(answer, fields);
    } else {
      $('message').textContent = answer.message;
      $('convert').focus();
    }
  }

  $('input').addEventListener('change', () => {
    if ($('input').files.length > 0) chooseInput($('input').files[0]);
  });
  $('settings').addEventListener('change', () => {
    if ($('settings').files.length > 0) openSettings($('settings').files[0]);
  });
  $('format').addEventListener('change', showFormat);
  $('job').addEventListener('submit', convert);
  $('cancel').addEventListener('click', () => {
    if (running) worker.postMessage({ type: 'cancel' });
  });
  // A file dropped anywhere on the page: a settings file is opened, any
  // other file becomes the input.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = running ? 'none' : 'copy';
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (running || !event.dataTransfer || event.dataTransfer.files.length === 0) return;
    const file = event.dataTransfer.files[0];
    if (/\.cvt$/i.test(file.name)) openSettings(file);
    else chooseInput(file);
  });
  showFormat();
})();
