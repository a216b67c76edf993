// The web build end to end, in one page load of headless Chromium: the keys that do not start the
// intro and keep their jobs, the start gesture, the black start, a credits picture, the title
// scene, the tube scene at one frame a refresh, the full-screen toggle and its bar, the page
// hidden (nothing drawn, the sound going on) and seen again, Escape and the closing screen; then
// the first ten seconds of sound the page's ring played against the native capture's, sample for
// sample from the first sound on. Then, in short: the archive missing (said before any start) and
// damaged (the error on its own, not over the closing screen); the same site from a plain static
// server (no isolation headers), where the page isolates itself through its service worker and
// shows the intro, also after a Back into it; from a host that is not a secure context the page
// says what it needs. No request of any page fails, and the browser's profile goes with it.
//   node web_test.js URL VALDOMIRA OUT PLAIN-PORT
// URL serves the site with the isolation headers, PLAIN-PORT on 127.0.0.1 without them;
// VALDOMIRA is the Linux build's intro (for the capture); OUT receives the screenshots of failed
// checks and the capture.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Browser } = require('./cdp.js');
const { decodePng, colourCount, allBlack } = require('./png.js');

const [url, valdomira, out, plainPort] = process.argv.slice(2);
if (!url || !valdomira || !out || !plainPort) {
    console.error('usage: node web_test.js URL VALDOMIRA OUT PLAIN-PORT');
    process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const RecordFrames = 10 * 44100;   // what the page records from the first sound on
const failures = [];
const fail = (message) => { failures.push(message); console.log(`FAIL ${message}`); };
const pass = (message) => console.log(`ok   ${message}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The native capture, made while the browser plays: the song as the Linux build's ring plays it.
// Its first sound comes after the credits (about 12 s in); five frames a second keep it short.
// Resolves to the WAV file, or to an Error (a program that fails, or none at that path).
function nativeCapture(program = valdomira) {
    const folder = path.join(out, 'capture');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder);
    return new Promise((resolve) => {
        const child = spawn(program, ['--capture', folder, '--seconds', '30', '--fps', '5'], { stdio: ['ignore', 'ignore', 'pipe'] });
        let errors = '';
        child.stderr.on('data', (d) => { errors += d; });
        child.on('error', (error) => resolve(new Error(`the capture did not start: ${error.message}`)));
        child.on('exit', (status) => resolve(status === 0 ? path.join(folder, 'audio.wav') : new Error(`capture failed (${status}): ${errors}`)));
    });
}

// 16-bit stereo frames from the first one that is not silent.
function fromFirstSound(samples) {
    let i = 0;
    while (i < samples.length && samples[i] === 0)
        ++i;
    return samples.subarray(i - (i % 2));
}

function wavSamples(file) {
    const bytes = fs.readFileSync(file);
    let at = 12;
    while (at + 8 <= bytes.length) {
        const id = bytes.toString('latin1', at, at + 4), size = bytes.readUInt32LE(at + 4);
        if (id === 'data')
            return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
        at += 8 + size + (size & 1);
    }
    throw new Error(`${file}: no data chunk`);
}

async function main() {
    const began = Date.now();
    // A program that is not there is a failure of its own, not a crash of the suite.
    const missing = await nativeCapture(path.join(out, 'no-such-program'));
    if (missing instanceof Error && /ENOENT/.test(missing.message))
        pass('a missing program is reported: ' + missing.message);
    else
        fail(`a missing program gave ${missing}`);
    if (!fs.existsSync(valdomira)) {
        fail(`${valdomira} is missing: build the Linux build first (make build)`);
        process.exit(1);
    }
    const capture = nativeCapture();
    // A name that is not this computer's, for the plain server: a page from it is not a secure context.
    const browser = await Browser.launch({ extraArgs: ['--host-resolver-rules=MAP korvex.test 127.0.0.1'] });
    const pageErrors = [];
    // Requests that fail, but for those a check makes fail on purpose.
    const failedRequests = [], requestUrls = new Map();
    let expectedFailure = null;
    const requestFailed = (url, why) => { if (!(expectedFailure && expectedFailure.test(url))) failedRequests.push(`${url} (${why})`); };
    browser.on((method, params) => {
        if (method === 'Network.requestWillBeSent')
            requestUrls.set(params.requestId, params.request.url);
        if (method === 'Network.responseReceived' && params.response.status >= 400)
            requestFailed(params.response.url, params.response.status);
        if (method === 'Network.loadingFailed' && !params.canceled)
            requestFailed(requestUrls.get(params.requestId), params.errorText);
        if (method === 'Runtime.exceptionThrown')
            pageErrors.push(params.exceptionDetails.exception ? params.exceptionDetails.exception.description : params.exceptionDetails.text);
        if (method === 'Runtime.consoleAPICalled' && params.type === 'error')
            pageErrors.push(params.args.map((a) => a.value || a.description).join(' '));
    });
    const page = (expression) => browser.evaluate(expression);
    // The page's own clock, and a moment `ms` after `from` on it.
    const until = async (from, ms) => { const now = await page('performance.now()'); if (from + ms > now) await sleep(from + ms - now); };

    // The canvas as shown (scaled to 4:3, hard-edged), one screenshot.
    async function screenshot(name) {
        const r = await page('(() => { const r = document.getElementById("screen").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()');
        const shot = await browser.send('Page.captureScreenshot', { format: 'png', clip: { ...r, scale: 1 } });
        const png = Buffer.from(shot.data, 'base64');
        return { name, png, picture: decodePng(png) };
    }
    function keep(shot) { fs.writeFileSync(path.join(out, `${shot.name}.png`), shot.png); }
    async function expectColourful(name) {
        const shot = await screenshot(name);
        const colours = colourCount(shot.picture);
        if (colours > 300) {
            pass(`${name}: ${colours} colours`);
        } else {
            keep(shot);
            fail(`${name}: only ${colours} colours (screenshot in ${out})`);
        }
    }
    async function click() {
        for (const type of ['mousePressed', 'mouseReleased'])
            await browser.send('Input.dispatchMouseEvent', { type, x: 200, y: 200, button: 'left', clickCount: 1 });
    }
    const KeyCodes = { Enter: 13, Escape: 27, Space: 32, F5: 116, Tab: 9, KeyA: 65, KeyL: 76 };
    async function key(keyName, code, modifiers = 0) {
        for (const type of ['keyDown', 'keyUp'])
            await browser.send('Input.dispatchKeyEvent', { type, key: keyName, code, windowsVirtualKeyCode: KeyCodes[code], modifiers });
    }
    // The browser's window: minimised, the page is hidden (a full-screen window is restored first).
    async function setWindowState(windowState) {
        const { targetInfos } = await browser.send('Target.getTargets', {}, null);
        const target = targetInfos.find((t) => t.type === 'page');
        const { windowId } = await browser.send('Browser.getWindowForTarget', { targetId: target.targetId }, null);
        await browser.send('Browser.setWindowBounds', { windowId, bounds: { windowState } }, null);
    }

    try {
        await browser.send('Network.enable');
        await browser.send('Page.navigate', { url });
        await browser.waitFor("window.korvex && korvex.state === 'ready'", 20000, 'the page to load');
        if (await page('korvex.isolation') !== 'headers')
            fail(`the page with the headers is isolated by "${await page('korvex.isolation')}", not by them`);
        const veil = await page('document.getElementById("veil").textContent');
        if (veil !== 'click to start')
            fail(`the page says "${veil}" before the start, not "click to start"`);
        // Before the start only a click, Space or Enter starts the intro; the browser's own keys
        // reach it as they came (F5 reloads, Tab moves the focus, Ctrl+L goes to the address bar).
        await page(`window.addEventListener('keydown', (e) => (window.keysSeen = window.keysSeen || []).push([e.key, e.defaultPrevented]))`);
        for (const [name, code, modifiers] of [['F5', 'F5', 0], ['Tab', 'Tab', 0], ['a', 'KeyA', 0], ['l', 'KeyL', 2]])
            await key(name, code, modifiers);
        const seen = await page('({ state: korvex.state, keys: window.keysSeen })');
        const taken = (seen.keys || []).filter(([, prevented]) => prevented).map(([k]) => k);
        if (seen.state === 'ready' && seen.keys && seen.keys.length === 4 && taken.length === 0)
            pass('F5, Tab, a and Ctrl+L before the start leave the page waiting and keep their jobs');
        else
            fail(`keys before the start: state ${seen.state}, seen ${JSON.stringify(seen.keys)}`);
        await click();
        await browser.waitFor('korvex.framesShown > 0', 10000, 'the first frame');
        const times = await page('korvex.times');
        pass(`first picture ${Math.round(times.firstFrame)} ms after the page began loading (ready ${Math.round(times.ready)} ms, started ${Math.round(times.start)} ms)`);
        if (times.firstFrame > 1000)
            console.log(`note: the first picture took more than 1 s`);

        const black = await screenshot('black_start');
        if (allBlack(black.picture)) {
            pass('the start is black');
        } else {
            keep(black);
            fail('the start is not black');
        }
        await until(times.start, 3000);
        await expectColourful('credits_at_3s');

        await browser.waitFor('korvex.recordedFrames() > 0', 30000, 'the first sound');
        const sound = await page('performance.now()');
        pass(`first sound ${((sound - times.start) / 1000).toFixed(1)} s after the start`);
        await until(sound, 4000);
        await expectColourful('title_scene');
        await browser.waitFor(`korvex.recordedFrames() >= ${RecordFrames}`, 20000, 'ten seconds of sound');
        // The title ends with the song's second pattern, about 12.5 s after the first sound.
        await until(sound, 15000);
        await expectColourful('tube_scene');

        // At most one frame is presented a refresh: the intro draws none that the page cannot show.
        const counts = '({ ...korvex.pacing(), refreshes: korvex.refreshes, shown: korvex.framesShown })';
        const p0 = await page(counts);
        await sleep(2000);
        const p1 = await page(counts);
        const drawn = p1.drawn - p0.drawn, refreshes = p1.refreshes - p0.refreshes, shown = p1.shown - p0.shown;
        if (drawn > 0 && drawn <= refreshes * 1.1 + 3 && shown <= drawn)
            pass(`tube scene: ${drawn} frames presented and ${shown} shown in ${refreshes} refreshes`);
        else
            fail(`tube scene: ${drawn} frames presented and ${shown} shown in ${refreshes} refreshes`);

        // Alt+Enter leaves the full screen the intro started in, and enters it again. In the full
        // screen the picture has the whole screen (the button's bar is gone); in the window the
        // bar is below it, its button saying what it does.
        const fullscreen = () => page('!!document.fullscreenElement');
        const layout = () => page(`(() => { const c = document.getElementById('screen').getBoundingClientRect();
            const b = document.getElementById('fullscreen');
            return { full: !!document.fullscreenElement, w: innerWidth, h: innerHeight, cw: c.width, ch: c.height,
                     bar: b.getClientRects().length > 0, label: b.textContent }; })()`);
        const checkLayout = (l) => {
            const fills = Math.abs(l.cw - Math.min(l.w, Math.floor(l.h * 4 / 3))) <= 1;
            if (l.full ? fills && !l.bar : l.bar && l.label === 'full screen' && l.ch <= l.h - 30)
                pass(`${l.full ? 'full screen' : 'window'}: picture ${l.cw}x${l.ch} of ${l.w}x${l.h}, bar ${l.bar ? `"${l.label}"` : 'hidden'}`);
            else
                fail(`${l.full ? 'full screen' : 'window'}: picture ${l.cw}x${l.ch} of ${l.w}x${l.h}, bar ${l.bar ? 'shown' : 'hidden'}, label "${l.label}"`);
        };
        const before = await fullscreen();
        checkLayout(await layout());
        await key('Enter', 'Enter', 1);
        await browser.waitFor(`!!document.fullscreenElement === ${!before}`, 3000, 'Alt+Enter to switch the full screen');
        await sleep(200);
        checkLayout(await layout());
        await key('Enter', 'Enter', 1);
        await browser.waitFor(`!!document.fullscreenElement === ${before}`, 3000, 'Alt+Enter to switch it back');
        const frames = await page('korvex.framesShown');
        await sleep(300);
        if (await page(`korvex.framesShown > ${frames}`))
            pass(`Alt+Enter switches the full screen ${before ? 'off and on' : 'on and off'}, the frames go on`);
        else
            fail('no frames after the full-screen switches');

        // Hidden (the window minimised): nothing is drawn while the sound goes on; seen again, the
        // frames come back at once.
        await setWindowState('normal');
        await sleep(300);
        await setWindowState('minimized');
        await browser.waitFor("document.visibilityState === 'hidden'", 3000, 'the page to be hidden');
        await sleep(300);
        // The ring's play cursor, every 100 ms: it moves on while the sound plays.
        const h0 = await page('korvex.pacing()');
        const cursors = new Set();
        for (let i = 0; i < 15; ++i) {
            cursors.add(await page('korvex.audioCursor()'));
            await sleep(100);
        }
        const h1 = await page('korvex.pacing()');
        await setWindowState('normal');
        await browser.waitFor("document.visibilityState === 'visible'", 3000, 'the page to be seen again');
        const seenAgain = await page('korvex.framesShown');
        await sleep(500);
        const after = (await page('korvex.framesShown')) - seenAgain;
        if (h1.drawn - h0.drawn <= 1 && cursors.size >= 8 && after >= 10)
            pass(`hidden: ${h1.drawn - h0.drawn} frames drawn in 1.5 s, the sound plays on; seen again, ${after} frames in 0.5 s`);
        else
            fail(`hidden: ${h1.drawn - h0.drawn} frames drawn in 1.5 s, the sound's cursor at ${cursors.size} places of 15; seen again, ${after} frames in 0.5 s`);

        // Hidden once more, the intro still ends at once: the waiting demo thread answers the stop.
        const audio = Buffer.from(await page('korvex.recordedAudio()'), 'base64');
        await setWindowState('minimized');
        await browser.waitFor("document.visibilityState === 'hidden'", 3000, 'the page to be hidden again');
        await sleep(300);
        await key('Escape', 'Escape');
        await browser.waitFor("korvex.state === 'ended'", 10000, 'Escape to end the intro while the page is hidden');
        await setWindowState('normal');
        const status = await page('korvex.status');
        const closing = await page('!document.getElementById("closing").hidden');
        if (status === 0 && closing)
            pass('Escape, the page hidden, ends the intro with status 0 and shows the closing screen');
        else
            fail(`after Escape: status ${status}, closing screen ${closing ? 'shown' : 'not shown'}`);

        const web = new Int16Array(audio.buffer, audio.byteOffset, audio.length / 2);
        const wav = await capture;
        if (wav instanceof Error)
            throw wav;
        const native = fromFirstSound(wavSamples(wav));
        let differing = 0, first = -1;
        const n = Math.min(web.length, native.length);
        for (let i = 0; i < n; ++i) {
            if (web[i] !== native[i]) {
                if (first < 0)
                    first = i;
                ++differing;
            }
        }
        if (web.length === RecordFrames * 2 && native.length >= web.length && differing === 0)
            pass(`the page's ${RecordFrames} sound frames equal the native capture's from the first sound on`);
        else
            fail(`sound: ${web.length / 2} frames recorded, ${native.length / 2} captured; ${differing / 1} samples differ` +
                 (first >= 0 ? `, the first at frame ${first >> 1} (${web[first]} against ${native[first]})` : ''));
        if (pageErrors.length)
            fail(`the page reported errors: ${pageErrors.join(' | ')}`);
        pageErrors.length = 0;

        // The archive missing: the page says so where it would offer the start. Damaged: the
        // intro starts and ends with its error, shown on its own, without the closing screen.
        await browser.send('Fetch.enable', { patterns: [{ urlPattern: '*valdo21.pak' }] });
        let archive = null;
        const serveArchive = (method, params) => {
            if (method !== 'Fetch.requestPaused' || !archive)
                return;
            browser.send('Fetch.fulfillRequest', { requestId: params.requestId, responseCode: archive.status,
                                                   responseHeaders: [{ name: 'Content-Type', value: 'application/octet-stream' }],
                                                   body: Buffer.from(archive.body).toString('base64') }).catch(() => {});
        };
        browser.on(serveArchive);
        archive = { status: 404, body: 'not here' };
        expectedFailure = /valdo21\.pak$/;
        await browser.send('Page.navigate', { url });
        await browser.waitFor("window.korvex && korvex.state !== 'loading'", 20000, 'the page without its archive to load');
        const noData = await page(`({ state: korvex.state, veil: document.getElementById('veil').hidden ? null : document.getElementById('veil').textContent,
                                      shown: !document.getElementById('message').hidden, text: korvex.message })`);
        if (noData.state === 'failed' && noData.veil === null && noData.shown && /404/.test(noData.text))
            pass(`the archive missing: "${noData.text}", no start offered`);
        else
            fail(`the archive missing: state ${noData.state}, veil "${noData.veil}", message ${noData.shown ? 'shown' : 'not shown'}: "${noData.text}"`);
        archive = { status: 200, body: 'VARC20 this is no archive' };
        expectedFailure = null;
        await browser.send('Page.navigate', { url });
        await browser.waitFor("window.korvex && korvex.state === 'ready'", 20000, 'the page with a damaged archive to load');
        await click();
        await browser.waitFor("korvex.state === 'ended'", 20000, 'the intro to end with its error');
        const damaged = await page(`({ status: korvex.status, shown: !document.getElementById('message').hidden,
                                       closing: !document.getElementById('closing').hidden, text: korvex.message })`);
        if (damaged.status === 1 && damaged.shown && !damaged.closing && damaged.text)
            pass(`a damaged archive: "${damaged.text}" on its own, status 1`);
        else
            fail(`a damaged archive: status ${damaged.status}, message ${damaged.shown ? 'shown' : 'not shown'} ("${damaged.text}"), closing screen ${damaged.closing ? 'shown' : 'not shown'}`);
        archive = null;
        await browser.send('Fetch.disable');
        pageErrors.length = 0;

        // A plain static host: the first load registers the service worker and reloads once under
        // it, isolated; the intro then starts as from the headers' server.
        await browser.send('Page.navigate', { url: `http://127.0.0.1:${plainPort}/index.html?debug` });
        await browser.waitFor("window.korvex && (korvex.state === 'ready' || korvex.state === 'not isolated')", 20000,
                              'the page from the plain server to load');
        const isolation = await page('crossOriginIsolated && korvex.isolation');
        if (isolation === 'service worker')
            pass('from a plain static server the page isolates itself through its service worker');
        else
            fail(`from a plain static server: isolated ${isolation}, state ${await page('korvex.state')}, message "${await page('korvex.message')}"`);
        // The browser's reload, and later Back into the page: the browser may bring back from its
        // cache the first document of the site, from before it was isolated; the page then loads
        // itself afresh, isolated, and offers the start.
        const navigations = [];
        browser.on((method, params) => { if (method === 'Page.frameNavigated' && !params.frame.parentId) navigations.push(params.type); });
        const comesBack = async (how) => {
            await browser.waitFor("window.korvex && (korvex.state === 'ready' || korvex.state === 'not isolated')", 20000,
                                  `the page to load after ${how}`);
            await sleep(300);   // a reload that follows a restore
            await browser.waitFor("window.korvex && (korvex.state === 'ready' || korvex.state === 'not isolated')", 20000,
                                  `the page to load after ${how}`);
            const again = await page('({ state: korvex.state, isolated: crossOriginIsolated })');
            if (again.state === 'ready' && again.isolated)
                pass(`after ${how} (${navigations.join(', ')}) the page is isolated and offers the start`);
            else
                fail(`after ${how} (${navigations.join(', ')}): state ${again.state}, isolated ${again.isolated}`);
            navigations.length = 0;
        };
        await browser.send('Page.reload');
        await comesBack('a reload');
        if (await page("korvex.state === 'ready'")) {
            await key(' ', 'Space');
            await browser.waitFor('korvex.framesShown > 0', 10000, 'Space to start the intro from the plain server');
            await until(await page('korvex.times.start'), 3000);
            await expectColourful('plain_server_credits_at_3s');
            // "?debug": the last second's figures on the page.
            const debug = await page(`({ figures: korvex.debug, shown: !document.getElementById('debug').hidden,
                                         text: document.getElementById('debug').textContent })`);
            const d = debug.figures;
            if (debug.shown && d && d.drawn > 0 && d.shown > 0 && d.shown <= d.refreshes && d.drawn <= d.refreshes + 3 &&
                d.longestFrameMs > 0 && /^drawn \d+ +shown \d+ of \d+ refreshes\nlongest frame [\d.]+ ms +present waited \d+ ms$/.test(debug.text))
                pass(`?debug shows "${debug.text.replace('\n', '; ')}"`);
            else
                fail(`?debug: ${debug.shown ? 'shown' : 'not shown'}, "${debug.text}", ${JSON.stringify(d)}`);
        }

        // Another page, with an icon of its own (the browser asks a page without one for favicon.ico).
        await browser.send('Page.navigate', { url: 'data:text/html,<link rel="icon" href="data:,">elsewhere' });
        await browser.waitFor("!window.korvex && document.readyState === 'complete'", 10000, 'another page');
        navigations.length = 0;
        await page('history.back()');
        await comesBack('Back');

        // Plain http from another host: no service worker, so the page says so instead of starting.
        await browser.send('Page.navigate', { url: `http://korvex.test:${plainPort}/index.html` });
        await browser.waitFor("window.korvex && korvex.state !== 'loading'", 10000, 'the page from an insecure host to load');
        const insecure = await page('({ state: korvex.state, shown: !document.getElementById("message").hidden, text: korvex.message })');
        if (insecure.state === 'not isolated' && insecure.shown && /https or from localhost/.test(insecure.text))
            pass('from plain http elsewhere the page says it needs https, localhost or the headers');
        else
            fail(`from plain http elsewhere: state ${insecure.state}, message ${insecure.shown ? 'shown' : 'not shown'}: "${insecure.text}"`);
        if (pageErrors.length)
            fail(`the page reported errors: ${pageErrors.join(' | ')}`);
        if (failedRequests.length)
            fail(`requests failed: ${failedRequests.join(' | ')}`);
        else
            pass('no request of the pages failed');
    } catch (error) {
        fail(error.message);
    } finally {
        await browser.close();
    }
    if (fs.existsSync(browser.profile))
        fail(`the browser's profile ${browser.profile} is still there`);
    console.log(`web suite: ${failures.length ? `${failures.length} failed` : 'passed'} in ${((Date.now() - began) / 1000).toFixed(1)} s`);
    process.exit(failures.length ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
