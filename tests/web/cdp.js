// A small client of Chromium's DevTools protocol over --remote-debugging-pipe: starts a headless
// browser with a fresh profile, attaches to its page and sends commands; events reach listeners.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

class Browser {
    static async launch({ executable = '/usr/bin/chromium', width = 960, height = 720, extraArgs = [] } = {}) {
        const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-chromium-'));
        const args = [
            '--headless', '--disable-gpu', '--disable-quic', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--no-first-run', '--no-default-browser-check', `--user-data-dir=${profile}`,
            '--remote-debugging-pipe', `--window-size=${width},${height}`,
            // A page never seen by a person still plays its sound and gets its frames.
            '--autoplay-policy=user-gesture-required', '--disable-background-timer-throttling',
            '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
            ...extraArgs,
        ];
        if (process.getuid && process.getuid() === 0)
            args.push('--no-sandbox');
        args.push('about:blank');
        const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
        const browser = new Browser(child, profile);
        try {
            await browser.attach();
        } catch (error) {
            await browser.close();
            throw error;
        }
        return browser;
    }

    constructor(child, profile) {
        this.child = child;
        this.profile = profile;
        this.nextId = 1;
        this.pending = new Map();
        this.listeners = [];
        this.stderr = '';
        this.exited = new Promise((resolve) => { child.on('exit', resolve); child.on('error', resolve); });
        // The profile goes with the browser, however this process ends (a browser still running
        // then is ended first, so that it writes nothing more there).
        this.removeProfile = () => {
            if (child.exitCode === null && child.signalCode === null)
                child.kill('SIGKILL');
            fs.rmSync(profile, { recursive: true, force: true });
        };
        process.on('exit', this.removeProfile);
        child.stderr.on('data', (d) => { this.stderr = (this.stderr + d).slice(-20000); });
        this.input = child.stdio[3];
        let buffered = '';
        child.stdio[4].on('data', (chunk) => {
            buffered += chunk.toString('utf8');
            let end;
            while ((end = buffered.indexOf('\0')) >= 0) {
                const text = buffered.slice(0, end);
                buffered = buffered.slice(end + 1);
                this.receive(JSON.parse(text));
            }
        });
        this.input.on('error', () => {});   // a browser that is gone: its commands fail below
        const ended = (error) => {
            this.gone = error ? `the browser did not start: ${error.message}` : 'the browser ended\n' + this.stderr;
            for (const { reject } of this.pending.values())
                reject(new Error(this.gone));
            this.pending.clear();
        };
        child.on('exit', () => ended(null));
        child.on('error', ended);
    }

    receive(message) {
        if (message.id !== undefined) {
            const waiting = this.pending.get(message.id);
            if (!waiting)
                return;
            this.pending.delete(message.id);
            if (message.error)
                waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
            else
                waiting.resolve(message.result);
            return;
        }
        for (const listener of this.listeners)
            listener(message.method, message.params || {}, message.sessionId);
    }

    // Sends a command to the page (or to the browser with session null).
    send(method, params = {}, session = this.session) {
        const id = this.nextId++;
        const message = { id, method, params };
        if (session)
            message.sessionId = session;
        if (this.gone)
            return Promise.reject(new Error(this.gone));
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject, method });
            this.input.write(JSON.stringify(message) + '\0');
        });
    }

    on(listener) { this.listeners.push(listener); }

    async attach() {
        const { targetInfos } = await this.send('Target.getTargets', {}, null);
        const page = targetInfos.find((t) => t.type === 'page');
        const { sessionId } = await this.send('Target.attachToTarget', { targetId: page.targetId, flatten: true }, null);
        this.session = sessionId;
        await this.send('Page.enable');
        await this.send('Runtime.enable');
    }

    // The value of a JavaScript expression in the page (awaited when it is a promise).
    async evaluate(expression) {
        const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
            expression, awaitPromise: true, returnByValue: true,
        });
        if (exceptionDetails)
            throw new Error(`${expression}: ${exceptionDetails.exception ? exceptionDetails.exception.description : exceptionDetails.text}`);
        return result.value;
    }

    // Waits until the expression is true in the page, polling; throws after `ms`. A page that
    // navigates meanwhile (a reload it does itself) is asked again once its new document is there.
    async waitFor(expression, ms, what = expression) {
        const giveUp = Date.now() + ms;
        for (;;) {
            let value = false;
            try {
                value = await this.evaluate(expression);
            } catch (error) {
                if (!/navigated or closed|Cannot find context|Execution context was destroyed/.test(String(error.message)))
                    throw error;
            }
            if (value)
                return;
            if (Date.now() > giveUp)
                throw new Error(`timed out waiting for ${what}`);
            await new Promise((r) => setTimeout(r, 50));
        }
    }

    async close() {
        try { await this.send('Browser.close', {}, null); } catch (e) { /* already gone */ }
        const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
        await this.exited;
        clearTimeout(killer);
        this.removeProfile();
        process.removeListener('exit', this.removeProfile);
    }
}

module.exports = { Browser };
