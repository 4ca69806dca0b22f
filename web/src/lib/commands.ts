import { bridge, type ChannelMessage, type VeldraneBridge } from './bridge';
import type {
  AllWaveforms,
  ExportProgress,
  ExportResult,
  OutputFormat,
  PeakProgress,
  PresetTrack,
  SessionInfo,
  Snapshot,
  TrackConfig,
  TrackMode,
  WaveformRangeResult,
  WaveformResult,
} from './types';

// The command boundary: every command the page calls, with the arguments it sends (keys in the
// order sent) and the answer it gets. Only this module calls the bridge, through `invoke`.
interface CommandMap {
  load_session: { args: { sd1Path: string; sd2Path: string | null }; answer: SessionInfo };
  update_track_config: { args: { tracks: TrackConfig[] }; answer: null };
  preview_track: { args: { channelIndex: number; positionPercent: number; mode: TrackMode | null }; answer: null };
  stop_preview: { args: Record<string, never>; answer: null };
  preview_at_frame_streaming: { args: { channelIndex: number; startFrame: number; mode: TrackMode | null }; answer: null };
  generate_waveform: { args: { channelIndex: number; numPoints: number }; answer: WaveformResult };
  generate_waveform_range: {
    args: { channelIndex: number; startFrame: number; endFrame: number; numPoints: number };
    answer: WaveformRangeResult;
  };
  generate_all_waveforms: { args: { numPoints: number }; answer: AllWaveforms };
  find_signal_edge: {
    args: { channelIndex: number; fromFrame: number; direction: EdgeDirection; threshold: number; searchWindowFrames: number };
    answer: number | null;
  };
  ensure_peak_cache_for_channel: { args: { channelIndex: number; onProgress: Channel<PeakProgress> }; answer: null };
  export_tracks: {
    args: {
      outputDir: string;
      startFrame: number | null;
      endFrame: number | null;
      fileSuffix: string | null;
      outputFormat: OutputFormat | null;
      onProgress: Channel<ExportProgress>;
    };
    answer: ExportResult;
  };
  check_duplicate_names: { args: { outputDir: string; names: string[]; fileSuffix: string | null }; answer: string[] };
  reveal_in_finder: { args: { path: string }; answer: null };
  save_preset: { args: { name: string; path: string }; answer: null };
  load_preset: { args: { path: string }; answer: PresetTrack[] };
  import_csv_names: { args: { path: string }; answer: string[] };
  list_snapshots: { args: { sessionFolder: string }; answer: Snapshot[] };
  save_snapshot: { args: { sessionFolder: string; snapshot: Snapshot; overwrite: boolean }; answer: null };
  delete_snapshot: { args: { sessionFolder: string; name: string }; answer: null };
  rename_snapshot: { args: { sessionFolder: string; oldName: string; newName: string }; answer: null };
  // The shell's own commands.
  'app|version': { args: Record<string, never>; answer: string };
  'dialog|open': { args: { directory: boolean; multiple: boolean; filters: DialogFilter[] }; answer: string | null };
  'dialog|save': { args: { filters: DialogFilter[]; defaultPath: string | null }; answer: string | null };
  'dialog|ask': { args: { message: string; title: string | null; kind: MessageKind | null }; answer: boolean };
  'process|restart': { args: Record<string, never>; answer: null };
  'updater|check': { args: Record<string, never>; answer: AvailableUpdate | null };
  'updater|download_and_install': { args: { handle: number; onEvent: Channel<DownloadEvent> }; answer: null };
}

export type CommandName = keyof CommandMap;

// Calls a command by name. The promise rejects with the error text exactly as the back end
// gives it ("Validation error: No session loaded").
function invoke<K extends CommandName>(name: K, args: CommandMap[K]['args']): Promise<CommandMap[K]['answer']> {
  return bridge().invoke(name, args) as Promise<CommandMap[K]['answer']>;
}

// A one-way progress channel, passed to a command as its onProgress argument. Records reach
// the handler strictly in sequence order; one that arrives early waits for its predecessors.
export class Channel<T> {
  readonly id: number;
  private next = 0;
  private endAt: number | null = null;
  private readonly held = new Map<number, T>();
  private readonly owner: VeldraneBridge;
  private closed = false;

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
    if (this.endAt !== null && this.next >= this.endAt) this.close();
  }

  // Stops listening; later messages for this channel are dropped by the bridge.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.owner.closeChannel(this.id);
  }
}

// Calls a command that reports progress on a fresh channel, passed inside its arguments. A call
// rejected before the back end took the channel would never send its end mark, so a rejection
// closes the channel here; every record sent before the rejection has already been delivered.
function invokeWithProgress<K extends CommandName, P>(
  name: K,
  handler: (record: P) => void,
  args: (channel: Channel<P>) => CommandMap[K]['args'],
): Promise<CommandMap[K]['answer']> {
  const channel = new Channel<P>(handler);
  return invoke(name, args(channel)).catch((error: unknown) => {
    channel.close();
    throw error;
  });
}

// Optional arguments left out travel as null; the key is always present.
const orNull = <T>(value: T | null | undefined): T | null => value ?? null;

export function loadSession(sd1Path: string, sd2Path?: string | null): Promise<SessionInfo> {
  return invoke('load_session', { sd1Path, sd2Path: orNull(sd2Path) });
}

export function updateTrackConfig(tracks: readonly TrackConfig[]): Promise<null> {
  return invoke('update_track_config', { tracks: tracks.map(trackRecord) });
}

export function previewTrack(channelIndex: number, positionPercent?: number | null, mode?: TrackMode | null): Promise<null> {
  return invoke('preview_track', { channelIndex, positionPercent: positionPercent ?? 0, mode: orNull(mode) });
}

export function stopPreview(): Promise<null> {
  return invoke('stop_preview', {});
}

export function generateWaveform(channelIndex: number, numPoints?: number | null): Promise<WaveformResult> {
  return invoke('generate_waveform', { channelIndex, numPoints: numPoints ?? 2000 });
}

export function generateWaveformRange(
  channelIndex: number,
  startFrame: number,
  endFrame: number,
  numPoints: number,
): Promise<WaveformRangeResult> {
  return invoke('generate_waveform_range', { channelIndex, startFrame, endFrame, numPoints });
}

export function generateAllWaveforms(numPoints?: number | null): Promise<AllWaveforms> {
  return invoke('generate_all_waveforms', { numPoints: numPoints ?? 200 });
}

export function ensurePeakCacheForChannel(channelIndex: number, onProgress: (record: PeakProgress) => void): Promise<null> {
  return invokeWithProgress('ensure_peak_cache_for_channel', onProgress, (channel) => ({ channelIndex, onProgress: channel }));
}

export type EdgeDirection = 'onset' | 'backward';

export function findSignalEdge(
  channelIndex: number,
  fromFrame: number,
  direction: EdgeDirection,
  threshold: number,
  searchWindowFrames?: number | null,
): Promise<number | null> {
  return invoke('find_signal_edge', {
    channelIndex,
    fromFrame,
    direction,
    threshold,
    searchWindowFrames: searchWindowFrames ?? 0,
  });
}

export function previewAtFrameStreaming(channelIndex: number, startFrame: number, mode?: TrackMode | null): Promise<null> {
  return invoke('preview_at_frame_streaming', { channelIndex, startFrame, mode: orNull(mode) });
}

export function exportTracks(
  outputDir: string,
  onProgress: (record: ExportProgress) => void,
  startFrame?: number | null,
  endFrame?: number | null,
  fileSuffix?: string | null,
  outputFormat?: OutputFormat | null,
): Promise<ExportResult> {
  return invokeWithProgress('export_tracks', onProgress, (channel) => ({
    outputDir,
    startFrame: orNull(startFrame),
    endFrame: orNull(endFrame),
    fileSuffix: orNull(fileSuffix),
    outputFormat: orNull(outputFormat),
    onProgress: channel,
  }));
}

export function savePreset(name: string, path: string): Promise<null> {
  return invoke('save_preset', { name, path });
}

export function loadPreset(path: string): Promise<PresetTrack[]> {
  return invoke('load_preset', { path });
}

export function importCsvNames(path: string): Promise<string[]> {
  return invoke('import_csv_names', { path });
}

export function checkDuplicateNames(outputDir: string, names: readonly string[], fileSuffix?: string | null): Promise<string[]> {
  return invoke('check_duplicate_names', { outputDir, names: [...names], fileSuffix: orNull(fileSuffix) });
}

export function revealInFinder(path: string): Promise<null> {
  return invoke('reveal_in_finder', { path });
}

export function listSnapshots(sessionFolder: string): Promise<Snapshot[]> {
  return invoke('list_snapshots', { sessionFolder });
}

export function saveSnapshot(sessionFolder: string, snapshot: Snapshot, overwrite: boolean): Promise<null> {
  const record: Snapshot = {
    name: snapshot.name,
    created_at: snapshot.created_at,
    start_frame: snapshot.start_frame,
    end_frame: snapshot.end_frame,
    ref_channel: snapshot.ref_channel,
    tracks: snapshot.tracks.map(trackRecord),
  };
  return invoke('save_snapshot', { sessionFolder, snapshot: record, overwrite });
}

export function deleteSnapshot(sessionFolder: string, name: string): Promise<null> {
  return invoke('delete_snapshot', { sessionFolder, name });
}

export function renameSnapshot(sessionFolder: string, oldName: string, newName: string): Promise<null> {
  return invoke('rename_snapshot', { sessionFolder, oldName, newName });
}

// A track as the back end reads it: exactly these four keys, in this order.
export function trackRecord(track: TrackConfig): TrackConfig {
  return { index: track.index, name: track.name, mode: track.mode, enabled: track.enabled };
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
  return invoke('app|version', {});
}

// The chosen path, or null when the user cancels.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke('dialog|open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    filters: options.filters ?? [],
  });
}

// The chosen path, or null when the user cancels.
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('dialog|save', {
    filters: options.filters ?? [],
    defaultPath: options.defaultPath ?? null,
  });
}

// A yes/no question box: true when the user answers yes.
export function ask(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return invoke('dialog|ask', { message, title: options.title ?? null, kind: options.kind ?? null });
}

// The page's alert box; the shell shows it as a native message box and the page goes on at once.
export function alertBox(text: string): void {
  window.alert(text);
}

// Ends the running application and starts it again.
export function relaunch(): Promise<null> {
  return invoke('process|restart', {});
}

// A newer release found by the updater's check; `handle` names it in the later calls.
export interface AvailableUpdate {
  handle: number;
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

// The events of a release download, in this order: Started (with the size when announced),
// Progress per chunk received, Finished once the whole release is in.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// Whether the build can check for updates at all: a build made without an update endpoint
// asks nothing and shows no update status.
export function updateChecksConfigured(): boolean {
  return bridge().updateChecks;
}

// The newer release, or null when the running version is the latest.
export function checkForUpdate(): Promise<AvailableUpdate | null> {
  return invoke('updater|check', {});
}

// Downloads the release, checks its signature and installs it; the events arrive on a fresh
// channel. Resolves once the release is installed.
export function downloadAndInstallUpdate(update: AvailableUpdate, onEvent: (event: DownloadEvent) => void): Promise<null> {
  return invokeWithProgress('updater|download_and_install', onEvent, (channel) => ({ handle: update.handle, onEvent: channel }));
}
