// The page: loads the programs, starts the worker that runs them (worker.js), and shows
// what each run printed, its files to download, and the map. Its thread only draws and
// answers clicks; every byte of work is the worker's.
'use strict';

const PROGRAMS = ['skydump', 'skyload', 'skyplanets'];
// A run that goes on longer than this shows that it is still working.
const PROGRESS_AFTER_MS = 1000;

const $ = selector => document.querySelector(selector);
const page = {
    worker: null,
    ready: false,
    waiting: null,    // the run asked for before the worker was ready
    current: 0,       // id of the run whose result the page shows
    nextId: 1,
    xy: null,         // the universe file chosen
    map: null,        // the edited map chosen
    urls: [],         // object URLs to revoke when the page shows another result
    exported: null,   // planets of the XY file as exported, for the view
    started: 0,
    progressTimer: 0,
    phase: '',
    probes: new Map(),
};
// For scripts that drive the page, and the tests of its policy: the worker that runs the
// programs, and a way to make it try a request (see docs/WEB.md).
window.skyPage = {
    probe(url) {
        const id = page.nextId++;
        return new Promise(resolve => {
            page.probes.set(id, resolve);
            page.worker.postMessage({kind: 'probe', id, url});
        });
    },
};

// Everything the worker needs is fetched now, so that the page works on once the
// network is gone: the worker's own script and the programs' loaders as text, joined
// into the blob: URL it starts from, and the programs' modules as bytes.
async function load() {
    const text = async url => {
        const response = await fetch(url);
        if (!response.ok) {
            throw new Error(`${url}: ${response.status} ${response.statusText}`);
        }
        return response;
    };
    const loaders = await Promise.all(PROGRAMS.map(program => text(`${program}.js`).then(r => r.text())));
    const workerSource = await text('worker.js').then(r => r.text());
    const modules = {};
    await Promise.all(PROGRAMS.map(async program => {
        modules[program] = await text(`${program}.wasm`).then(r => r.arrayBuffer());
    }));
    const source = new Blob([...loaders.map(loader => loader + '\n'), workerSource],
                            {type: 'text/javascript'});
    const url = URL.createObjectURL(source);
    page.worker = new Worker(url);
    URL.revokeObjectURL(url);
    page.worker.onmessage = event => received(event.data);
    page.worker.onerror = event => broken(`the worker failed: ${event.message}`);
    page.worker.postMessage({kind: 'init', modules}, Object.values(modules));
}

function broken(text) {
    setStatus('broken');
    showNote(`The page could not start: ${text}. Reload it to try again.`);
}

function setStatus(text) {
    $('#status').textContent = text;
}

function received(message) {
    switch (message.kind) {
    case 'ready':
        page.ready = true;
        setStatus('ready');
        if (page.waiting) {
            const waiting = page.waiting;
            page.waiting = null;
            start(waiting);
        }
        return;
    case 'broken':
        broken(message.text);
        return;
    case 'probed': {
        const resolve = page.probes.get(message.id);
        page.probes.delete(message.id);
        if (resolve) {
            resolve({blocked: message.blocked, text: message.text});
        }
        return;
    }
    }
    if (message.id !== page.current) {
        return; // a run the player has since replaced with another
    }
    if (message.kind === 'line') {
        showLine(message.stream, message.text);
    } else if (message.kind === 'phase') {
        page.phase = message.text;
        showProgress();
    } else if (message.kind === 'ended') {
        ended(message);
    } else if (message.kind === 'view') {
        viewed(message);
    }
}

// ---- Runs

function start(request) {
    if (!page.ready) {
        page.waiting = request;
        return;
    }
    const id = page.nextId++;
    page.current = id;
    page.started = performance.now();
    page.phase = '';
    clearResult(request.kind);
    setStatus('running');
    clearInterval(page.progressTimer);
    page.progressTimer = setInterval(showProgress, 250);
    page.worker.postMessage({...request, id});
}

function exportMap() {
    if (page.xy) {
        start({kind: 'export', xy: page.xy, format: $('#map-format').value});
    }
}

function importMap() {
    if (page.xy && page.map) {
        start({kind: 'import', xy: page.xy, map: page.map});
    } else if (page.map) {
        clearMessages();
        showNote('Choose your universe file first: the map goes into a copy of it.');
    }
}

function showProgress() {
    const elapsed = performance.now() - page.started;
    const progress = $('#progress');
    if (page.current === 0 || $('#status').textContent !== 'running' || elapsed < PROGRESS_AFTER_MS) {
        progress.hidden = true;
        return;
    }
    progress.hidden = false;
    progress.textContent = `working for ${Math.floor(elapsed / 1000)} s${page.phase ? ': ' + page.phase : ''}…`;
}

function ended(message) {
    clearInterval(page.progressTimer);
    $('#progress').hidden = true;
    if (message.note) {
        showNote(message.note);
    }
    if (message.refused) {
        setStatus('refused');
        return;
    }
    if (message.map) {
        offer($('#download-map'), message.map, message.mapName);
    }
    if (message.xy) {
        offer($('#download-xy'), message.xy, message.xyName);
        $('#new-universe').hidden = false;
    }
    setStatus('done');
}

// The view of the run that has ended, which follows its result.
function viewed(message) {
    if (message.note) {
        showNote(message.note);
    } else if (message.planets) {
        page.exported = message.planets;
        showMap(message.planets);
    } else {
        showMoves(message.planetsBefore, message.planetsAfter);
    }
}

// The result of a run of this kind goes: an export replaces the map and whatever came
// from it, an import replaces the new universe.
function clearResult(kind) {
    clearMessages();
    withdraw($('#download-xy'));
    $('#new-universe').hidden = true;
    if (kind === 'export') {
        withdraw($('#download-map'));
        page.exported = null;
        $('#view-section').hidden = true;
    }
    delete $('#view-section').dataset.shows;
}

function offer(link, blob, name) {
    const url = URL.createObjectURL(blob);
    page.urls.push(url);
    link.href = url;
    link.download = name;
    link.textContent = `Download ${name}`;
}

function withdraw(link) {
    if (link.href) {
        URL.revokeObjectURL(link.href);
    }
    link.removeAttribute('href');
    link.removeAttribute('download');
}

// ---- Messages: one element for each line printed, standard error's marked.

function clearMessages() {
    $('#messages').replaceChildren();
}

// The command line's import ends some warnings with the command that undoes it. Here the
// player's file was never written: the page's own way back stands in its place.
const UNDO_LINE = /^To undo this import: /;

function showLine(stream, text) {
    const line = document.createElement('div');
    line.className = stream;
    if (stream === 'out' && UNDO_LINE.test(text)) {
        line.className = 'out undo';
        line.dataset.printed = text;
        line.textContent = 'Your own universe file is untouched: to undo this import, keep it as ' +
                           'it is, or press "Back to before this import".';
    } else {
        line.textContent = text;
    }
    $('#messages').append(line);
}

function showNote(text) {
    const line = document.createElement('div');
    line.className = 'note';
    line.textContent = text;
    $('#messages').append(line);
}

// ---- Choosing files: the inputs, or a drop anywhere on the page.

const MAP_NAME = /\.(png|bmp|pbm|pnm|ppm|pgm|jpe?g|gif|webp|tiff?)$/i;

function chooseXy(file) {
    page.xy = file;
    page.map = null;
    $('#map-file').value = '';
    exportMap();
}

function chooseMap(file) {
    page.map = file;
    importMap();
}

$('#xy-file').addEventListener('change', event => {
    if (event.target.files.length > 0) {
        chooseXy(event.target.files[0]);
    }
});
$('#map-file').addEventListener('change', event => {
    if (event.target.files.length > 0) {
        chooseMap(event.target.files[0]);
    }
});
$('#map-format').addEventListener('change', exportMap);
$('#back').addEventListener('click', () => {
    withdraw($('#download-xy'));
    $('#new-universe').hidden = true;
    page.map = null;
    $('#map-file').value = '';
    clearMessages();
    showNote('The import is undone: nothing was written to your universe file.');
    if (page.exported) {
        showMap(page.exported);
    }
});
document.addEventListener('dragover', event => event.preventDefault());
document.addEventListener('drop', event => {
    event.preventDefault();
    for (const file of event.dataTransfer.files) {
        if (MAP_NAME.test(file.name) && page.xy) {
            chooseMap(file);
        } else if (!MAP_NAME.test(file.name)) {
            chooseXy(file);
        }
    }
});

// ---- The view: each planet drawn larger than its pixel, on a canvas that zooms and
// pans. After an import, each planet that moved: where it was (hollow), where it is now
// (filled), and a line between the two.

const view = {
    width: 0,         // the map's size in pixels
    height: 0,
    still: [],        // flat column, row pairs
    from: [],         // moved planets: where they were...
    to: [],           // ...and where they are
    scale: 1,         // canvas pixels for one map pixel
    left: 0,          // the map pixel at the canvas's left edge
    top: 0,
};

function showMap(planets) {
    setView(planets, planets, 'The map');
}

function showMoves(before, after) {
    setView(before, after, 'Before and after the import');
}

function setView(before, after, title) {
    if (!before || !after) {
        return;
    }
    view.width = Math.max(before.width, after.width);
    view.height = Math.max(before.height, after.height);
    view.still = [];
    view.from = [];
    view.to = [];
    const list = $('#moved');
    list.replaceChildren();
    const b = before.positions;
    const a = after.positions;
    const moves = [];
    for (let i = 0; i < Math.min(b.length, a.length); i += 2) {
        if (b[i] === a[i] && b[i + 1] === a[i + 1]) {
            if (a[i] >= 0) {
                view.still.push(a[i], a[i + 1]);
            }
        } else {
            view.from.push(b[i], b[i + 1]);
            view.to.push(a[i], a[i + 1]);
            moves.push(i / 2);
        }
    }
    const place = (x, y) => (x < 0 ? 'no place on the map' : `column ${x}, row ${y}`);
    const SHOWN = 200;
    for (const planet of moves.slice(0, SHOWN)) {
        const item = document.createElement('li');
        const i = planet * 2;
        item.textContent = `Planet ${planet + 1}: from ${place(b[i], b[i + 1])} to ${place(a[i], a[i + 1])}`;
        list.append(item);
    }
    if (moves.length > SHOWN) {
        const item = document.createElement('li');
        item.className = 'more';
        item.textContent = `and ${moves.length - SHOWN} more`;
        list.append(item);
    }
    $('#view-title').textContent = title;
    $('#view-section').dataset.shows = before === after ? 'map' : 'moves';
    $('#legend').textContent = before === after
        ? `${view.still.length / 2} planets on a map of ${view.width} × ${view.height} pixels`
        : `${moves.length} of ${b.length / 2} planets moved: hollow where each was, filled where it is now`;
    $('#view-section').hidden = false;
    fit();
}

function fit() {
    const canvas = $('#view');
    const box = canvas.parentElement.clientWidth || 800;
    canvas.width = Math.max(200, Math.floor(box));
    canvas.height = Math.max(200, Math.floor(Math.min(window.innerHeight * 0.7, canvas.width * view.height / view.width)));
    view.scale = Math.min(canvas.width / view.width, canvas.height / view.height);
    view.left = 0;
    view.top = 0;
    draw();
}

function zoom(factor, atX, atY) {
    const canvas = $('#view');
    const x = atX === undefined ? canvas.width / 2 : atX;
    const y = atY === undefined ? canvas.height / 2 : atY;
    const mapX = view.left + x / view.scale;
    const mapY = view.top + y / view.scale;
    view.scale = Math.min(64, Math.max(0.001, view.scale * factor));
    view.left = mapX - x / view.scale;
    view.top = mapY - y / view.scale;
    draw();
}

function draw() {
    const canvas = $('#view');
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    // The map's own edges.
    context.strokeStyle = '#bbb';
    context.strokeRect(-view.left * view.scale, -view.top * view.scale, view.width * view.scale,
                       view.height * view.scale);
    // A planet is at least a few canvas pixels across, however far out the view is.
    const radius = Math.max(2, view.scale / 2);
    const at = (x, y) => [(x + 0.5 - view.left) * view.scale, (y + 0.5 - view.top) * view.scale];
    const visible = (cx, cy) => cx > -radius && cy > -radius && cx < canvas.width + radius &&
                                cy < canvas.height + radius;
    context.fillStyle = '#000';
    for (let i = 0; i < view.still.length; i += 2) {
        const [cx, cy] = at(view.still[i], view.still[i + 1]);
        if (visible(cx, cy)) {
            context.fillRect(cx - radius, cy - radius, 2 * radius, 2 * radius);
        }
    }
    context.lineWidth = 1.5;
    for (let i = 0; i < view.from.length; i += 2) {
        const had = view.from[i] >= 0;
        const has = view.to[i] >= 0;
        const [fx, fy] = at(view.from[i], view.from[i + 1]);
        const [tx, ty] = at(view.to[i], view.to[i + 1]);
        if (had && has) {
            context.strokeStyle = '#888';
            context.beginPath();
            context.moveTo(fx, fy);
            context.lineTo(tx, ty);
            context.stroke();
        }
        if (had) {
            context.strokeStyle = '#c0392b';
            context.beginPath();
            context.arc(fx, fy, radius + 2, 0, 2 * Math.PI);
            context.stroke();
        }
        if (has) {
            context.fillStyle = '#1f5fbf';
            context.beginPath();
            context.arc(tx, ty, radius + 2, 0, 2 * Math.PI);
            context.fill();
        }
    }
}

$('#zoom-in').addEventListener('click', () => zoom(2));
$('#zoom-out').addEventListener('click', () => zoom(0.5));
$('#zoom-fit').addEventListener('click', fit);
$('#view').addEventListener('wheel', event => {
    event.preventDefault();
    zoom(event.deltaY < 0 ? 1.25 : 0.8, event.offsetX, event.offsetY);
}, {passive: false});
let dragging = null;
$('#view').addEventListener('pointerdown', event => {
    dragging = {x: event.clientX, y: event.clientY};
    event.target.setPointerCapture(event.pointerId);
});
$('#view').addEventListener('pointermove', event => {
    if (dragging) {
        view.left -= (event.clientX - dragging.x) / view.scale;
        view.top -= (event.clientY - dragging.y) / view.scale;
        dragging = {x: event.clientX, y: event.clientY};
        draw();
    }
});
$('#view').addEventListener('pointerup', () => {
    dragging = null;
});

load().catch(error => broken(String(error.message || error)));
