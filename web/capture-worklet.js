// The microphone's samples, averaged to mono, posted to the page in chunks of kChunkFrames
// with a running count, so that the page can tell that none was lost, and the frames of the
// audio clock that passed without reaching this node (a gap: the graph fell behind).
const kChunkFrames = 1024;

class CaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunk = new Float32Array(kChunkFrames);
    this.at = 0;
    this.frames = 0;
    this.gapFrames = 0;
    this.nextFrame = 0;
  }

  process(inputs) {
    const channels = inputs[0];
    if (channels === undefined || channels.length === 0) return true;
    const n = channels[0].length;
    // The clock's first steps jump while the audio device starts: gaps count from the first
    // chunk on.
    if (this.frames > 0 && currentFrame !== this.nextFrame)
      this.gapFrames += Math.abs(currentFrame - this.nextFrame);
    this.nextFrame = currentFrame + n;
    for (let f = 0; f < n; f++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][f];
      this.chunk[this.at++] = sum / channels.length;
      if (this.at === kChunkFrames) {
        this.frames += kChunkFrames;
        this.port.postMessage({ samples: this.chunk, frames: this.frames, gapFrames: this.gapFrames }, [this.chunk.buffer]);
        this.chunk = new Float32Array(kChunkFrames);
        this.at = 0;
      }
    }
    return true;
  }
}

registerProcessor("capture", CaptureProcessor);
