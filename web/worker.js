// The page's worker: runs skydump, skyload and skyplanets, compiled to WebAssembly, as a
// shell runs the native programs: a fresh instance for each run, the files in the
// instance's own file system, the arguments the command line would take, every line
// the program prints passed on as it comes, and its exit status.
//
// The page starts it from a blob: URL that holds the three programs' loaders (which
// define createSkydump, createSkyload and createSkyplanets) followed by this file, so that
// the page's Content-Security-Policy covers it too; it fetches nothing itself.
//
// Messages from the page:
//   {kind: 'init', modules: {skydump, skyload, skyplanets}}   the .wasm bytes
//   {kind: 'export', id, xy: File, format: 'png'|'bmp'|'pbm'}
//   {kind: 'import', id, xy: File, map: File}
//   {kind: 'probe', id, url}    tries a request to url; for the tests of the policy
// Messages to the page:
//   {kind: 'ready'} or {kind: 'broken', text}
//   {kind: 'line', id, stream: 'out'|'err', text}   a line the program printed
//   {kind: 'phase', id, text}                         what the run is doing now
//   {kind: 'ended', id, status, refused, ...}         see exportRun and importRun
//   {kind: 'view', id, planets | planetsBefore, planetsAfter}   for the view, after
//                                                     'ended' (see planetsOf)
//   {kind: 'probed', id, blocked, text}
'use strict';

const factories = {
    skydump: self.createSkydump,
    skyload: self.createSkyload,
    skyplanets: self.createSkyplanets,
};
const compiled = {};

// The largest universe file the page copies into memory. Its planet list must start
// below 4 GiB, and a real one is a few megabytes; this leaves room for the program's
// own copy and the one downloaded, in a 32-bit module.
const XY_LIMIT = 1024 * 1024 * 1024;

function post(message, transfer) {
    self.postMessage(message, transfer || []);
}

// An instance of PROGRAM, ready for one run. Its printed lines go where its `sink` says
// at the time: the run that takes it sets that.
async function instantiate(program) {
    const wasm = compiled[program];
    const sink = {lines: () => {}};
    const instance = await factories[program]({
        thisProgram: program,
        noInitialRun: true,
        print: text => sink.lines('out', text),
        printErr: text => sink.lines('err', text),
        // The end of main ends the run, not the worker.
        quit: (status, toThrow) => {
            throw toThrow;
        },
        instantiateWasm: (imports, receive) => {
            WebAssembly.instantiate(wasm, imports).then(made => receive(made, wasm));
            return {};
        },
    });
    instance.sink = sink;
    tuneFileSystems(instance.FS);
    return instance;
}

// A fresh instance of each program waits for the next run, made while the worker has
// nothing else to do: starting one costs about as much as a small map's whole run.
const spares = {};
function replenish() {
    for (const program of Object.keys(compiled)) {
        if (!spares[program]) {
            spares[program] = instantiate(program);
        }
    }
}

// Emscripten's file systems, tuned for maps of hundreds of megabytes. A file the
// program writes grows by doubling, not by an eighth past 1 MiB, which copies the whole
// file some fifty times on its way to 385 MB. A chosen file is read in pieces of
// READ_AHEAD bytes, however small the program's reads: each read of a File costs about
// as much as reading megabytes of it.
const READ_AHEAD = 16 * 1024 * 1024;
function tuneFileSystems(FS) {
    const MEMFS = FS.filesystems.MEMFS;
    const grow = MEMFS.expandFileStorage;
    MEMFS.expandFileStorage = (node, capacity) => {
        const had = node.contents ? node.contents.length : 0;
        grow.call(MEMFS, node, had > 0 ? Math.max(capacity, 2 * had) : capacity);
    };
    const WORKERFS = FS.filesystems.WORKERFS;
    const reader = new FileReaderSync();
    WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
        const node = stream.node;
        if (position >= node.size) {
            return 0;
        }
        const count = Math.min(length, node.size - position);
        let piece = node.readAhead;
        if (!piece || position < piece.start || position + count > piece.start + piece.bytes.length) {
            const end = Math.min(node.size, position + Math.max(count, READ_AHEAD));
            piece = node.readAhead = {
                start: position,
                bytes: new Uint8Array(reader.readAsArrayBuffer(node.contents.slice(position, end))),
            };
        }
        buffer.set(piece.bytes.subarray(position - piece.start, position - piece.start + count), offset);
        return count;
    };
}

// Runs PROGRAM with ARGS in /work of a new instance, after `prepare(FS)` has put the
// files in place; `lines(stream, text)` gets each printed line. Returns the instance's FS
// (still readable after main has ended) and the exit status.
async function run(program, args, prepare, lines) {
    const instance = await (spares[program] || instantiate(program));
    spares[program] = null;
    instance.sink.lines = lines;
    const FS = instance.FS;
    FS.mkdir('/work');
    FS.chdir('/work');
    prepare(FS);
    // The runtime starts with a umask of 0777: the files a program made could not be
    // read back. 022 is a shell's.
    instance._umask(0o022);
    let status;
    try {
        status = instance.callMain(args);
    } catch (thrown) {
        if (thrown && thrown.name === 'ExitStatus') {
            status = thrown.status;
        } else {
            throw thrown;
        }
    }
    return {FS, status};
}

// The bytes of a file the program wrote, without a copy of them: the Blob made of them
// takes its own.
function writtenBytes(FS, name) {
    const node = FS.lookupPath(name).node;
    return node.contents.subarray(0, node.usedBytes);
}

// A file the page chose, its bytes read here (FileReaderSync is the worker's own).
function bytesOf(file) {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
}

// The pixel of each planet of an XY file, as skyplanets writes them: {width, height,
// positions: Int32Array of column, row pairs (-1, -1 for a planet with no pixel)}.
async function planetsOf(name, bytes) {
    // The positions go outside /work, where no name of the player's can be.
    const {FS, status} = await run('skyplanets', [argumentFor(name), '/positions'],
                                   fs => fs.writeFile(name, bytes), () => {});
    if (status !== 0) {
        return null;
    }
    const words = new Int32Array(FS.readFile('/positions').buffer);
    return {width: words[0], height: words[1], positions: words.slice(3, 3 + 2 * words[2])};
}

function tooLarge(file) {
    return `${file.name} is ${file.size.toLocaleString('en')} bytes: this page holds a universe ` +
           `file of up to ${XY_LIMIT.toLocaleString('en')} bytes (1 GiB) in the browser's ` +
           'memory. The command-line tools skydump and skyload take larger ones.';
}

// A name for the command line: as the player's file has it, but one that starts with
// '-' gets './' before it, as a careful user would type it, so that it is no option.
function argumentFor(name) {
    return name.startsWith('-') ? './' + name : name;
}

// The map's name for an XY file: its name without its extension, and the format's.
function mapNameFor(xyName, format) {
    const dot = xyName.lastIndexOf('.');
    const stem = dot > 0 ? xyName.slice(0, dot) : xyName;
    const name = `${stem}.${format}`;
    return name === xyName ? `${stem}-map.${format}` : name;
}

async function exportRun(message, lines) {
    const {id, xy, format} = message;
    if (xy.size > XY_LIMIT) {
        return {refused: true, status: 1, note: tooLarge(xy)};
    }
    post({kind: 'phase', id, text: `reading ${xy.name}`});
    const bytes = bytesOf(xy);
    const mapName = mapNameFor(xy.name, format);
    post({kind: 'phase', id, text: `running skydump ${xy.name} ${mapName}`});
    const {FS, status} = await run('skydump', [argumentFor(xy.name), argumentFor(mapName)],
                                   fs => fs.writeFile(xy.name, bytes), lines);
    const written = status === 0 && FS.analyzePath(mapName).exists;
    if (!written) {
        return {refused: true, status};
    }
    const map = new Blob([writtenBytes(FS, mapName)], {type: mimeOf(format)});
    // The view comes after the result: the download does not wait for it.
    const view = async () => ({planets: await planetsOf(xy.name, bytes)});
    return {refused: false, status, map, mapName, view};
}

function mimeOf(format) {
    return {png: 'image/png', bmp: 'image/bmp', pbm: 'image/x-portable-bitmap'}[format];
}

async function importRun(message, lines) {
    const {id, xy, map} = message;
    if (xy.size > XY_LIMIT) {
        return {refused: true, status: 1, note: tooLarge(xy)};
    }
    post({kind: 'phase', id, text: `reading ${xy.name}`});
    const before = bytesOf(xy);
    // The map stays where it is, read as the program asks for it (WORKERFS): a PNG may
    // hold gigabytes the program never inflates. It is reached from /work by a link
    // with its own name, so that the program names it as the command line would.
    const mapName = map.name === xy.name ? `map-${map.name}` : map.name;
    post({kind: 'phase', id, text: `running skyload ${xy.name} ${mapName}`});
    const {FS, status} = await run('skyload', [argumentFor(xy.name), argumentFor(mapName)], fs => {
        fs.writeFile(xy.name, before);
        fs.mkdir('/chosen');
        fs.mount(fs.filesystems.WORKERFS, {files: [map]}, '/chosen');
        fs.symlink(`/chosen/${map.name}`, mapName);
    }, lines);
    if (status !== 0) {
        return {refused: true, status};
    }
    const after = writtenBytes(FS, xy.name);
    const view = async () => ({
        planetsBefore: await planetsOf(xy.name, before),
        planetsAfter: await planetsOf(xy.name, after),
    });
    return {
        refused: false,
        status,
        xy: new Blob([after], {type: 'application/octet-stream'}),
        xyName: xy.name,
        view,
    };
}

async function probe(message) {
    try {
        await fetch(message.url, {mode: 'no-cors', cache: 'no-store'});
        return {blocked: false, text: 'the request was sent'};
    } catch (error) {
        return {blocked: true, text: String(error)};
    }
}

async function handle(message) {
    if (message.kind === 'init') {
        try {
            for (const [program, bytes] of Object.entries(message.modules)) {
                compiled[program] = await WebAssembly.compile(bytes);
            }
            replenish();
            post({kind: 'ready'});
        } catch (error) {
            post({kind: 'broken', text: String(error)});
        }
        return;
    }
    if (message.kind === 'probe') {
        post({kind: 'probed', id: message.id, ...(await probe(message))});
        return;
    }
    const id = message.id;
    const lines = (stream, text) => post({kind: 'line', id, stream, text});
    let result;
    try {
        result = await (message.kind === 'export' ? exportRun : importRun)(message, lines);
    } catch (error) {
        // What the module cannot survive, a memory it could not grow above all, ends
        // this run alone; the next one starts a new instance.
        result = {refused: true, status: null, note: failureNote(error)};
    }
    const {view, ...ended} = result;
    post({kind: 'ended', id, ...ended});
    if (view) {
        try {
            post({kind: 'view', id, ...(await view())});
        } catch (error) {
            post({kind: 'view', id, note: failureNote(error)});
        }
    }
    replenish();
}

function failureNote(error) {
    const text = String(error && error.message ? error.message : error);
    if (/memory|allocation|Array buffer|RangeError/i.test(text) || error instanceof RangeError) {
        return 'The browser could not give this run the memory it needs: a page holds at most ' +
               '4 GiB (a 32-bit WebAssembly module), and a browser often less. The command-line ' +
               `tools skydump and skyload have no such limit. (${text})`;
    }
    return `The run stopped: ${text}`;
}

// One message at a time, in order: a run is synchronous, and its result must not
// overtake the lines of the one before.
let queue = Promise.resolve();
self.onmessage = event => {
    queue = queue.then(() => handle(event.data));
};
