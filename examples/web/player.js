// The AudioWorklet that plays the decoded PCM: blocks of planar samples queue up as they are
// posted and play back to back, so nothing comes between them (gapless). It posts the samples
// it has played since the last "clear" (a seek), which the page adds to where it started.
class AuloPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0; // into the first block
    this.played = 0;
    this.generation = 0;
    this.port.onmessage = ({ data }) => {
      if (data.clear) {
        this.queue = [];
        this.offset = 0;
        this.played = 0;
        this.generation = data.generation;
      }
      if (data.channelData) this.queue.push(data.channelData);
    };
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const frames = output[0].length;
    let done = 0;
    while (done < frames && this.queue.length) {
      const block = this.queue[0];
      const n = Math.min(frames - done, block[0].length - this.offset);
      for (let c = 0; c < output.length; ++c) {
        const source = block[Math.min(c, block.length - 1)]; // mono to every output channel
        output[c].set(source.subarray(this.offset, this.offset + n), done);
      }
      done += n;
      this.offset += n;
      if (this.offset === block[0].length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    this.played += done;
    // About 20 times a second at 44.1 kHz.
    if ((this.quanta = ((this.quanta ?? 0) + 1) % 16) === 0)
      this.port.postMessage({ played: this.played, generation: this.generation });
    return true;
  }
}

registerProcessor("aulo-player", AuloPlayer);
