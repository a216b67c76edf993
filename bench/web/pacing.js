// The web page's frame pacing, measured as a viewer meets it: each site given is loaded in a
// fresh headless Chromium, started, and watched through the credits, the title scene and 20 s of
// the tube scene, then 20 s with the browser's window minimised (the page hidden). Per refresh
// of the page (requestAnimationFrame) it notes whether a new frame reached the canvas; it reports
// the share of refreshes with a new frame, the longest time without one, the frames presented a
// second where the page counts them, and the CPU of all the browser's processes (user + system,
// from /proc) in the tube scene, visible and hidden. The sites run one after another, so that a
// baseline and a candidate are measured in the same run on the same machine.
//   node bench/web/pacing.js LABEL=URL [LABEL=URL ...]
'use strict';
const fs = require('fs');
const path = require('path');
const { Browser } = require(path.join(__dirname, '../../tests/web/cdp.js'));

const TubeSeconds = 20, HiddenSeconds = 20;
const TitleMs = 12500;   // the title scene: from the first sound to the end of the song's second pattern
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ClockTicks = 100;   // USER_HZ, the unit of /proc/PID/stat's times

// CPU seconds (user + system) of a process and all its descendants still alive.
function treeCpuSeconds(root) {
    const parents = new Map(), times = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        let stat;
        try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1'); } catch (e) { continue; }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        parents.set(Number(entry), Number(fields[1]));
        times.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / ClockTicks);
    }
    const inTree = (pid) => { for (let p = pid; p > 1; p = parents.get(p)) if (p === root) return true; return false; };
    let total = 0;
    for (const [pid, t] of times)
        if (inTree(pid))
            total += t;
    return total;
}

// Counts, on every refresh, whether the page's frame count moved, into the phase named by
// window.pacingPhase; each phase keeps refreshes, new frames and the longest gap between two.
const Sampler = `(() => {
  const phases = window.pacingPhases = {};
  let lastCount = korvex.framesShown, lastNew = null;
  function tick(t) {
    requestAnimationFrame(tick);
    const name = window.pacingPhase;
    if (!name) { lastCount = korvex.framesShown; lastNew = null; return; }
    const p = phases[name] || (phases[name] = { refreshes: 0, fresh: 0, longestGap: 0, first: t, last: t });
    const count = korvex.framesShown;
    p.refreshes++;
    p.last = t;
    if (count !== lastCount) {
      p.fresh++;
      if (lastNew !== null) p.longestGap = Math.max(p.longestGap, t - lastNew);
      lastNew = t;
      lastCount = count;
    }
  }
  requestAnimationFrame(tick);
})()`;

async function measure(label, url) {
    const browser = await Browser.launch({});
    const page = (e) => browser.evaluate(e);
    const at = async (ms) => { const now = await page('performance.now()'); if (ms > now) await sleep(ms - now); };
    const drawn = () => page('korvex.pacing ? korvex.pacing().drawn : null');
    const result = { label, phases: {} };
    try {
        await browser.send('Page.navigate', { url });
        await browser.waitFor("window.korvex && korvex.state === 'ready'", 30000, 'the page to load');
        await page(Sampler);
        for (const type of ['mousePressed', 'mouseReleased'])
            await browser.send('Input.dispatchMouseEvent', { type, x: 200, y: 200, button: 'left', clickCount: 1 });
        await browser.waitFor('korvex.framesShown > 1', 10000, 'the first frames');
        const start = await page('korvex.times.start');
        // The credits, from the first picture (after the black second) to the music.
        await at(start + 2500);
        await page("window.pacingPhase = 'credits'");
        await browser.waitFor('korvex.recordedFrames() > 0', 30000, 'the first sound');
        await page('window.pacingPhase = null');
        const sound = await page('performance.now()');
        await at(sound + 300);
        await page("window.pacingPhase = 'title'");
        await at(sound + TitleMs - 300);
        await page('window.pacingPhase = null');
        await at(sound + TitleMs + 700);

        const visible = async (phase, seconds) => {
            await page(`window.pacingPhase = '${phase}'`);
            const cpu0 = treeCpuSeconds(browser.child.pid), drawn0 = await drawn(), t0 = Date.now();
            await sleep(seconds * 1000);
            const cpu1 = treeCpuSeconds(browser.child.pid), drawn1 = await drawn(), t1 = Date.now();
            await page('window.pacingPhase = null');
            return { cpu: (cpu1 - cpu0) / ((t1 - t0) / 1000), drawnPerSecond: drawn0 === null ? null : (drawn1 - drawn0) / ((t1 - t0) / 1000) };
        };
        result.tube = await visible('tube', TubeSeconds);

        // Hidden: the window minimised, as a viewer does; the page gets no refreshes.
        const { targetInfos } = await browser.send('Target.getTargets', {}, null);
        const target = targetInfos.find((t) => t.type === 'page');
        const { windowId } = await browser.send('Browser.getWindowForTarget', { targetId: target.targetId }, null);
        // The intro asks for the full screen at its start; a full-screen window is restored first.
        result.fullscreen = await page('!!document.fullscreenElement');
        await browser.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } }, null);
        await sleep(500);
        await browser.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'minimized' } }, null);
        await sleep(500);
        result.hiddenState = await page('document.visibilityState');
        result.hidden = await visible('hidden', HiddenSeconds);
        await browser.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } }, null);
        const shown = await page('korvex.framesShown');
        await sleep(1000);
        result.shownAfterHidden = (await page('korvex.framesShown')) - shown;
        result.phases = await page('window.pacingPhases');
    } finally {
        await browser.close();
    }
    return result;
}

function report(r) {
    const pct = (p) => (p ? `${(100 * p.fresh / Math.max(1, p.refreshes)).toFixed(1)}% of ${p.refreshes}` : '-');
    const gap = (p) => (p ? `${p.longestGap.toFixed(0)} ms` : '-');
    const rate = (p) => (p ? `${(p.refreshes / ((p.last - p.first) / 1000)).toFixed(1)}/s` : '-');
    const line = (name, p) => `  ${name.padEnd(8)} new frame on ${pct(p).padEnd(16)} refreshes (${rate(p)}), longest gap ${gap(p)}`;
    console.log(`${r.label}`);
    console.log(line('credits', r.phases.credits));
    console.log(line('title', r.phases.title));
    console.log(line('tube', r.phases.tube));
    const drawn = (x) => (x.drawnPerSecond === null ? 'not counted' : `${x.drawnPerSecond.toFixed(1)} presented/s`);
    console.log(`  tube scene visible (${r.fullscreen ? 'full screen' : 'windowed'}): browser CPU ${(100 * r.tube.cpu).toFixed(1)}% of a core, ${drawn(r.tube)}`);
    console.log(`  tube scene hidden (${r.hiddenState}): browser CPU ${(100 * r.hidden.cpu).toFixed(1)}% of a core, ${drawn(r.hidden)}; ` +
                `${r.shownAfterHidden} frames in the first second seen again`);
}

async function main() {
    const sites = process.argv.slice(2).map((a) => { const i = a.indexOf('='); return [a.slice(0, i), a.slice(i + 1)]; });
    if (!sites.length || sites.some(([l, u]) => !l || !u)) {
        console.error('usage: node bench/web/pacing.js LABEL=URL [LABEL=URL ...]');
        process.exit(2);
    }
    const results = [];
    for (const [label, url] of sites) {
        console.error(`measuring ${label} (${url})`);
        results.push(await measure(label, url));
    }
    for (const r of results)
        report(r);
}

main().catch((error) => { console.error(error); process.exit(1); });
