// The JavaScript side of the module's streams (WebJob.cc), shared by the
// Worker and the tests under node: the input read from a stream of bytes
// (File.stream(), a BYOB reader where the stream offers one), the outputs
// written to FileSystemSyncAccessHandles (or anything with their write(),
// flush() and close()); and the job's request, and the names of the files a
// run makes, as the command line names them.
'use strict';
(function (global) {
  const kSlots = ['output', 'report', 'review', 'summary'];

  function reasonOf(e) {
    if (e && e.name === 'QuotaExceededError') {
      return "there is no more room in the browser's storage for this page";
    }
    return (e && e.message) || String(e);
  }

  // A turn of the event loop. A read whose bytes the stream has queued
  // already resolves without one, so without it no message (Cancel) would
  // reach the Worker until the run ends.
  function nextTask() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  const kTurnEvery = 50;  // ms

  // Module.icdIo for one run: `stream` the input, `handles` the open
  // outputs by slot (null where none), `progress(bytes, total, records)`.
  function makeIo(module, stream, handles, progress) {
    let reader;
    let byob = false;
    try {
      reader = stream.getReader({ mode: 'byob' });
      byob = true;
    } catch (e) {
      reader = stream.getReader();
    }
    // BYOB: one buffer, handed to the stream and given back with each read.
    let buffer = new ArrayBuffer(1 << 20);
    let spare = null;  // default reader: what the last chunk still holds
    const at = kSlots.map(() => 0);
    let turned = Date.now();
    const io = {
      error: '',
      stopRequested: false,
      // Fills up to `n` bytes at `ptr`; fewer only at the end of the input.
      async read(ptr, n) {
        try {
          if (Date.now() - turned >= kTurnEvery) {
            await nextTask();
            turned = Date.now();
          }
          let got = 0;
          while (got < n) {
            let chunk;
            if (byob) {
              const want = Math.min(buffer.byteLength, n - got);
              const { value, done } = await reader.read(new Uint8Array(buffer, 0, want));
              if (value) buffer = value.buffer;
              if (done) break;
              chunk = value;
            } else {
              if (spare === null) {
                const { value, done } = await reader.read();
                if (done) break;
                spare = value;
              }
              chunk = spare.subarray(0, n - got);
              spare = chunk.length < spare.length ? spare.subarray(chunk.length) : null;
            }
            // Read the heap after the wait: memory may have grown meanwhile.
            module.HEAPU8.set(chunk, ptr + got);
            got += chunk.length;
          }
          return got;
        } catch (e) {
          io.error = reasonOf(e);
          return -1;
        }
      },
      write(slot, ptr, n) {
        try {
          const wrote = handles[slot].write(module.HEAPU8.subarray(ptr, ptr + n), { at: at[slot] });
          if (wrote !== n) throw new Error('only ' + wrote + ' of ' + n + ' bytes were stored');
          at[slot] += n;
          return 0;
        } catch (e) {
          io.error = reasonOf(e);
          return -1;
        }
      },
      close(slot) {
        try {
          handles[slot].flush();
          handles[slot].close();
          handles[slot] = null;
          return 0;
        } catch (e) {
          io.error = reasonOf(e);
          return -1;
        }
      },
      progress,
      // Lets go of the input and of every output still open.
      release() {
        try {
          reader.cancel().catch(() => {});
        } catch (e) {
          // already closed
        }
        handles.forEach((handle, slot) => {
          if (handle === null) return;
          try {
            handle.close();
          } catch (e) {
            // already closed
          }
          handles[slot] = null;
        });
      },
    };
    return io;
  }

  // The job's "key<TAB>value" lines from an object; tabs and line ends in
  // a value (a file name can hold them) become blanks.
  function request(fields) {
    return Object.keys(fields)
      .filter((key) => fields[key] !== undefined && fields[key] !== null)
      .map((key) => key + '\t' + String(fields[key]).replace(/[\t\r\n]/g, ' '))
      .join('\n');
  }

  // The files a run of `input` makes, named as the command line names them:
  // NAME-icdo2.EXT (".gz" kept), NAME-report.txt, NAME-review.csv,
  // NAME-summary.csv.
  function outputNames(input) {
    let name = input.replace(/^.*[\\/]/, '');
    let gz = '';
    if (/\.gz$/i.test(name)) {
      gz = name.slice(-3);
      name = name.slice(0, -3);
    }
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : '';
    return {
      output: stem + '-icdo2' + ext + gz,
      report: stem + '-report.txt',
      review: stem + '-review.csv',
      summary: stem + '-summary.csv',
    };
  }

  const glue = { kSlots, makeIo, request, outputNames };
  if (typeof module !== 'undefined' && module.exports) module.exports = glue;
  else global.IcdGlue = glue;
})(typeof self !== 'undefined' ? self : this);
