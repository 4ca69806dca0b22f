// The shell's bridge, injected into every page of the application's origin before the page's
// own scripts run. Only lib/commands.ts talks to it.

// One raw message of a progress channel: a record with its sequence number, or the end mark
// carrying the number after the last record.
export type ChannelMessage =
  | { index: number; message: unknown; end?: false }
  | { index: number; end: true };

export interface VeldraneBridge {
  // Whether this build has an update endpoint; without one the page never asks for updates.
  readonly updateChecks: boolean;
  // Resolves with the command's JSON answer; rejects with its error text.
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // Opens a channel whose messages go to `listener`; gives its id for the channel reference.
  openChannel(listener: (message: ChannelMessage) => void): number;
  closeChannel(id: number): void;
}

declare global {
  interface Window {
    __veldrane?: VeldraneBridge;
  }
}

export function bridge(): VeldraneBridge {
  const found = window.__veldrane;
  if (!found) throw new Error('The application bridge is not available');
  return found;
}
