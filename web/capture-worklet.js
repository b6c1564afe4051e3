// The microphone's samples, averaged to mono, posted to the page in chunks of kChunkFrames
// with a running count, so that the page can tell that none was lost.
const kChunkFrames = 1024;

class CaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunk = new Float32Array(kChunkFrames);
    this.at = 0;
    this.frames = 0;
  }

  process(inputs) {
    const channels = inputs[0];
    if (channels === undefined || channels.length === 0) return true;
    const n = channels[0].length;
    for (let f = 0; f < n; f++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][f];
      this.chunk[this.at++] = sum / channels.length;
      if (this.at === kChunkFrames) {
        this.frames += kChunkFrames;
        this.port.postMessage({ samples: this.chunk, frames: this.frames }, [this.chunk.buffer]);
        this.chunk = new Float32Array(kChunkFrames);
        this.at = 0;
      }
    }
    return true;
  }
}

registerProcessor("capture", CaptureProcessor);
