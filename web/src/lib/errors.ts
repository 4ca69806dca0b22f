// What a failure's text means to the interface. The back end's error texts (and the updater's)
// are matched here and nowhere else; every view asks for the kind.

export type ErrorKind = 'snapshotExists' | 'network';

// Lower-case pieces of a text that say it is of a kind.
const markers: Readonly<Record<ErrorKind, readonly string[]>> = {
  // save_snapshot refuses a name in use without overwrite: "Snapshot '{}' already exists".
  snapshotExists: ['already exists'],
  // The network, not the release, failed.
  network: ['network', 'offline', 'could not resolve', 'connection', 'dns', 'timeout', 'fetch failed', 'error sending request'],
};

export function isErrorOfKind(message: string, kind: ErrorKind): boolean {
  const lower = message.toLowerCase();
  return markers[kind].some((piece) => lower.includes(piece));
}

// The text of a failure value: an error's message, a text itself, anything else as JSON (or
// its plain text form when it has none).
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    // A cyclic or otherwise unserialisable value falls through to its plain text form.
  }
  return String(failure);
}
