// The short square-wave beeps of error and warning notices.
export interface Tone {
  hz: number;
  start: number; // seconds after the beep begins
  length: number; // seconds
}

export const gain = 0.08;

export const beepTones: Record<'error' | 'warning', Tone[]> = {
  error: [
    { hz: 330, start: 0, length: 0.12 },
    { hz: 220, start: 0.16, length: 0.18 },
  ],
  warning: [{ hz: 520, start: 0, length: 0.1 }],
};

// Only what the beeps use of an AudioContext, so tests can pass a recording fake.
export interface AudioLike {
  currentTime: number;
  destination: unknown;
  createOscillator(): {
    type: string;
    frequency: { setValueAtTime(v: number, t: number): unknown };
    connect(node: unknown): unknown;
    start(t: number): void;
    stop(t: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(v: number, t: number): unknown;
      exponentialRampToValueAtTime(v: number, t: number): unknown;
    };
    connect(node: unknown): unknown;
  };
}

export function beep(audio: AudioLike, kind: 'error' | 'warning'): void {
  const t0 = audio.currentTime;
  for (const tone of beepTones[kind]) {
    const osc = audio.createOscillator();
    const amp = audio.createGain();
    osc.type = 'square';
    osc.frequency.setValueAtTime(tone.hz, t0 + tone.start);
    amp.gain.setValueAtTime(gain, t0 + tone.start);
    // fading out to (nearly) nothing; an exponential ramp cannot reach zero
    amp.gain.exponentialRampToValueAtTime(0.0001, t0 + tone.start + tone.length);
    osc.connect(amp);
    amp.connect(audio.destination);
    osc.start(t0 + tone.start);
    osc.stop(t0 + tone.start + tone.length);
  }
}

let shared: AudioLike | null = null;

// In the page: one AudioContext, made on first use; a page without sound stays quiet.
export function playBeep(kind: 'error' | 'warning'): void {
  try {
    shared ??= new AudioContext() as unknown as AudioLike;
    beep(shared, kind);
  } catch {
    // no audio device is no reason to fail an action
  }
}
