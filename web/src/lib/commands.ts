import { bridge, type ChannelMessage, type VeldraneBridge } from './bridge';

// Calls a command by name. The promise rejects with the error text exactly as the back end
// gives it ("Validation error: No session loaded").
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(name, args) as Promise<T>;
}

// A one-way progress channel, passed to a command as its onProgress argument. Records reach
// the handler strictly in sequence order; one that arrives early waits for its predecessors.
export class Channel<T> {
  readonly id: number;
  private next = 0;
  private endAt: number | null = null;
  private readonly held = new Map<number, T>();
  private readonly owner: VeldraneBridge;

  constructor(private readonly handler: (record: T) => void, owner: VeldraneBridge = bridge()) {
    this.owner = owner;
    this.id = owner.openChannel((message) => this.receive(message));
  }

  // The reference the back end resolves; JSON.stringify uses it when the call is sent.
  toJSON(): { __veldraneChannel: number } {
    return { __veldraneChannel: this.id };
  }

  private receive(message: ChannelMessage): void {
    if (message.end) {
      this.endAt = message.index;
    } else if (message.index >= this.next) {
      this.held.set(message.index, message.message as T);
    }
    while (this.held.has(this.next)) {
      const record = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.next += 1;
      this.handler(record);
    }
    if (this.endAt !== null && this.next >= this.endAt) this.owner.closeChannel(this.id);
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';

// The application's version text, "1.1.1".
export function appVersion(): Promise<string> {
  return invoke<string>('app|version');
}

// The chosen path, or null when the user cancels.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('dialog|open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    filters: options.filters ?? [],
  });
}

// The chosen path, or null when the user cancels.
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('dialog|save', {
    filters: options.filters ?? [],
    defaultPath: options.defaultPath ?? null,
  });
}

// A yes/no question box: true when the user answers yes.
export function ask(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return invoke<boolean>('dialog|ask', { message, title: options.title ?? null, kind: options.kind ?? null });
}

// Ends the running application and starts it again.
export function relaunch(): Promise<void> {
  return invoke<void>('process|restart');
}
