import type { ChannelMessage, VeldraneBridge } from '../lib/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

// A stand-in for the shell's bridge: records every call (with its arguments as the JSON text
// the real bridge would send), answers from per-command handlers and lets a test push channel
// messages. A handler's return value resolves the call; a thrown value rejects it.
export class FakeBridge implements VeldraneBridge {
  calls: { name: string; args: Record<string, unknown> }[] = [];
  listeners = new Map<number, (message: ChannelMessage) => void>();
  closed: number[] = [];
  handlers: Record<string, Handler> = {};
  updateChecks = true;
  private nextId = 1;

  invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ name, args: sent });
    const handler = this.handlers[name];
    if (!handler) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(handler(sent));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  openChannel(listener: (message: ChannelMessage) => void): number {
    const id = this.nextId++;
    this.listeners.set(id, listener);
    return id;
  }
  closeChannel(id: number): void {
    this.closed.push(id);
    this.listeners.delete(id);
  }
  push(id: number, message: ChannelMessage): void {
    this.listeners.get(id)?.(message);
  }
  // The channel id a call's argument refers to.
  channelOf(args: Record<string, unknown>, key = 'onProgress'): number {
    return (args[key] as { __veldraneChannel: number }).__veldraneChannel;
  }
  names(): string[] {
    return this.calls.map((c) => c.name);
  }
}

export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  window.__veldrane = fake;
  return fake;
}

// Lets every pending promise continuation and zero-delay timer run.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Answers generate_waveform_range with a flat detail of the points asked for, over the frames asked for.
export function answerWaveformRanges(fake: FakeBridge): void {
  fake.handlers.generate_waveform_range = (args) => ({
    peaks: new Array(2 * (args.numPoints as number)).fill(0.25),
    start_frame: args.startFrame,
    end_frame: args.endFrame,
    frames_per_point: 1,
    sample_rate: 48000,
  });
}
