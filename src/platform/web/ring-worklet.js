// The audio ring's device in the browser: an audio worklet that reads the program's ring (in the
// shared memory) at its play cursor, 16-bit stereo at 44,100 Hz, and moves the cursor past what
// it played, as a sound card's callback does. While the ring is stopped or silent it plays zeros
// and leaves the cursor alone. It also keeps the first seconds it played, from the first sample
// that is not zero, in the recording the page hands out.
'use strict';

const RingBytes = 65536;

class KorvexRing extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const o = options.processorOptions;
        const memory = o.memory;
        this.samples = new Int16Array(memory, o.data, RingBytes / 2);
        this.cursor = new Uint32Array(memory, o.cursor, 1);
        this.published = new Uint32Array(memory, o.published, 1);
        this.playing = new Uint8Array(memory, o.playing, 1);
        this.silent = new Uint8Array(memory, o.silent, 1);
        // The recording: frames recorded, capacity in frames, then the samples.
        this.recorded = new Uint32Array(memory, o.recording, 2);
        this.capacity = this.recorded[1];
        this.record = new Int16Array(memory, o.recording + 8, this.capacity * 2);
        this.heard = false;
        this.stopped = false;
        this.port.onmessage = () => { this.stopped = true; };
    }

    process(inputs, outputs) {
        const left = outputs[0][0], right = outputs[0][1];
        const n = left.length;
        if (this.stopped)
            return false;
        if (!Atomics.load(this.playing, 0) || Atomics.load(this.silent, 0)) {
            left.fill(0);
            right.fill(0);
            return true;
        }
        Atomics.load(this.published, 0);   // pairs with the writer's unlock
        let at = Atomics.load(this.cursor, 0) >>> 1;   // in samples
        let kept = Atomics.load(this.recorded, 0);
        for (let i = 0; i < n; ++i) {
            const l = this.samples[at], r = this.samples[at + 1];
            left[i] = l / 32768;
            right[i] = r / 32768;
            if (!this.heard && (l !== 0 || r !== 0))
                this.heard = true;
            if (this.heard && kept < this.capacity) {
                this.record[2 * kept] = l;
                this.record[2 * kept + 1] = r;
                ++kept;
            }
            at = (at + 2) % (RingBytes / 2);
        }
        Atomics.store(this.recorded, 0, kept);
        Atomics.store(this.cursor, 0, at << 1);
        return true;
    }
}

registerProcessor('korvex-ring', KorvexRing);
