// The web build end to end, in one page load of headless Chromium: the start gesture, the black
// start, a credits picture, the title scene, the tube scene, the full-screen toggle, Escape and
// the closing screen; then the first ten seconds of sound the page's ring played against the
// native capture's, sample for sample from the first sound on. Then, in short, the same site from
// a plain static server (no isolation headers): the page isolates itself through its service
// worker and shows the intro, and from a host that is not a secure context it says what it needs.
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
function nativeCapture() {
    const folder = path.join(out, 'capture');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder);
    return new Promise((resolve) => {
        const child = spawn(valdomira, ['--capture', folder, '--seconds', '30', '--fps', '5'], { stdio: ['ignore', 'ignore', 'pipe'] });
        let errors = '';
        child.stderr.on('data', (d) => { errors += d; });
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
    const capture = nativeCapture();
    // A name that is not this computer's, for the plain server: a page from it is not a secure context.
    const browser = await Browser.launch({ extraArgs: ['--host-resolver-rules=MAP korvex.test 127.0.0.1'] });
    const pageErrors = [];
    browser.on((method, params) => {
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
    async function key(keyName, code, modifiers = 0) {
        for (const type of ['keyDown', 'keyUp'])
            await browser.send('Input.dispatchKeyEvent', { type, key: keyName, code, windowsVirtualKeyCode: code === 'Enter' ? 13 : 27, modifiers });
    }

    try {
        await browser.send('Page.navigate', { url });
        await browser.waitFor("window.korvex && korvex.state === 'ready'", 20000, 'the page to load');
        if (await page('korvex.isolation') !== 'headers')
            fail(`the page with the headers is isolated by "${await page('korvex.isolation')}", not by them`);
        const veil = await page('document.getElementById("veil").textContent');
        if (veil !== 'click to start')
            fail(`the page says "${veil}" before the start, not "click to start"`);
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

        // Alt+Enter leaves the full screen the intro started in, and enters it again.
        const fullscreen = () => page('!!document.fullscreenElement');
        const before = await fullscreen();
        await key('Enter', 'Enter', 1);
        await browser.waitFor(`!!document.fullscreenElement === ${!before}`, 3000, 'Alt+Enter to switch the full screen');
        await key('Enter', 'Enter', 1);
        await browser.waitFor(`!!document.fullscreenElement === ${before}`, 3000, 'Alt+Enter to switch it back');
        const frames = await page('korvex.framesShown');
        await sleep(300);
        if (await page(`korvex.framesShown > ${frames}`))
            pass(`Alt+Enter switches the full screen ${before ? 'off and on' : 'on and off'}, the frames go on`);
        else
            fail('no frames after the full-screen switches');

        const audio = Buffer.from(await page('korvex.recordedAudio()'), 'base64');
        await key('Escape', 'Escape');
        await browser.waitFor("korvex.state === 'ended'", 10000, 'Escape to end the intro');
        const status = await page('korvex.status');
        const closing = await page('!document.getElementById("closing").hidden');
        if (status === 0 && closing)
            pass('Escape ends the intro with status 0 and shows the closing screen');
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

        // A plain static host: the first load registers the service worker and reloads once under
        // it, isolated; the intro then starts as from the headers' server.
        await browser.send('Page.navigate', { url: `http://127.0.0.1:${plainPort}/index.html` });
        await browser.waitFor("window.korvex && (korvex.state === 'ready' || korvex.state === 'not isolated')", 20000,
                              'the page from the plain server to load');
        const isolation = await page('crossOriginIsolated && korvex.isolation');
        if (isolation === 'service worker')
            pass('from a plain static server the page isolates itself through its service worker');
        else
            fail(`from a plain static server: isolated ${isolation}, state ${await page('korvex.state')}, message "${await page('korvex.message')}"`);
        if (await page("korvex.state === 'ready'")) {
            await click();
            await browser.waitFor('korvex.framesShown > 0', 10000, 'the first frame from the plain server');
            await until(await page('korvex.times.start'), 3000);
            await expectColourful('plain_server_credits_at_3s');
        }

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
    } catch (error) {
        fail(error.message);
    } finally {
        await browser.close();
    }
    console.log(`web suite: ${failures.length ? `${failures.length} failed` : 'passed'} in ${((Date.now() - began) / 1000).toFixed(1)} s`);
    process.exit(failures.length ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
