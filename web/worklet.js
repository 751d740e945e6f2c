// The player page's audio output: plays the Float32 stereo chunks the page renders ahead and posts
// here, asks for one more each time one is used up, and counts the quanta it had nothing for.
// The page loads this file as a plain script and hands the worklet its text in a data: URL, which
// works where a page from file:// may not load a module by its own URL, nor from a blob.
// Messages in: {type:'chunk', gen, data} (interleaved L R), 'play', 'end' (no more chunks follow),
// 'flush' (drop what is queued; chunks of older generations are dropped too), 'record'.
// Messages out: {type:'need', gen, played, underruns}, 'started', 'ended', 'record'.
function ymWorklet() {
class YmOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = (options && options.processorOptions) || {};
    this.queue = [];
    this.offset = 0; // frames of queue[0] already played
    this.gen = 0;
    this.playing = false;
    this.ending = false;
    this.played = 0; // frames output from chunks since the last flush
    this.underruns = 0;
    this.started = false;
    // The first recordFrames frames this node plays, kept so that a test can compare them.
    this.record = new Float32Array(2 * (o.recordFrames || 0));
    this.recorded = 0;
    this.port.onmessage = (e) => this.onMessage(e.data);
  }

  onMessage(m) {
    if (m.type === 'chunk') {
      if (m.gen === this.gen) {
        this.queue.push(m.data);
      }
    } else if (m.type === 'play') {
      this.playing = true;
    } else if (m.type === 'end') {
      this.ending = true;
    } else if (m.type === 'flush') {
      this.gen = m.gen;
      this.queue = [];
      this.offset = 0;
      this.played = 0;
      this.playing = false;
      this.ending = false;
    } else if (m.type === 'record') {
      this.port.postMessage({ type: 'record', data: this.record.slice(0, 2 * this.recorded), underruns: this.underruns });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const frames = left.length;
    let done = 0;
    while (done < frames && this.playing && this.queue.length > 0) {
      const chunk = this.queue[0];
      const available = chunk.length / 2 - this.offset;
      const n = Math.min(available, frames - done);
      for (let i = 0; i < n; i++) {
        const at = 2 * (this.offset + i);
        left[done + i] = chunk[at];
        if (right) {
          right[done + i] = chunk[at + 1];
        }
      }
      if (this.recorded < this.record.length / 2) {
        const keep = Math.min(n, this.record.length / 2 - this.recorded);
        this.record.set(chunk.subarray(2 * this.offset, 2 * (this.offset + keep)), 2 * this.recorded);
        this.recorded += keep;
      }
      done += n;
      this.offset += n;
      this.played += n;
      if (this.offset * 2 >= chunk.length) {
        this.queue.shift();
        this.offset = 0;
        this.port.postMessage({ type: 'need', gen: this.gen, played: this.played, underruns: this.underruns });
      }
    }
    if (done > 0 && !this.started) {
      this.started = true;
      this.port.postMessage({ type: 'started' });
    }
    if (done < frames && this.playing) {
      if (this.ending) {
        this.playing = false;
        this.port.postMessage({ type: 'ended', gen: this.gen, played: this.played, underruns: this.underruns });
      } else {
        this.underruns++;
      }
    }
    for (let i = done; i < frames; i++) {
      left[i] = 0;
      if (right) {
        right[i] = 0;
      }
    }
    return true;
  }
}

registerProcessor('ym-output', YmOutput);
}

if (typeof registerProcessor === 'function') {
  ymWorklet();
} else {
  window.ymWorkletSource = '(' + ymWorklet.toString() + ')();';
}
