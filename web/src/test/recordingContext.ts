// A 2D context that records what is drawn: every method call with its arguments and every
// property set, in order. Drawing code is checked against it without a canvas implementation.
export type Recorded = { call: string; args: unknown[] } | { set: string; value: unknown };

export interface RecordingContext {
  log: Recorded[];
  // The calls alone, each with the styles in force when it was made.
  calls(): { call: string; args: unknown[]; fillStyle: unknown; strokeStyle: unknown; lineWidth: unknown; font: unknown; globalAlpha: unknown; lineDash: unknown }[];
}

export function recordingContext(measureWidthPerChar = 6): CanvasRenderingContext2D & RecordingContext {
  const log: Recorded[] = [];
  const state: Record<string, unknown> = {
    fillStyle: '#000000',
    strokeStyle: '#000000',
    lineWidth: 1,
    font: '10px sans-serif',
    globalAlpha: 1,
    textAlign: 'start',
    textBaseline: 'alphabetic',
    lineDash: [],
  };
  const target = {
    log,
    calls() {
      const out: ReturnType<RecordingContext['calls']> = [];
      const current: Record<string, unknown> = { fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, font: '10px sans-serif', globalAlpha: 1, lineDash: [] };
      for (const entry of log) {
        if ('set' in entry) current[entry.set] = entry.value;
        else {
          if (entry.call === 'setLineDash') current.lineDash = entry.args[0];
          out.push({
            call: entry.call,
            args: entry.args,
            fillStyle: current.fillStyle,
            strokeStyle: current.strokeStyle,
            lineWidth: current.lineWidth,
            font: current.font,
            globalAlpha: current.globalAlpha,
            lineDash: current.lineDash,
          });
        }
      }
      return out;
    },
    measureText(text: string) {
      log.push({ call: 'measureText', args: [text] });
      return { width: text.length * measureWidthPerChar } as TextMetrics;
    },
  };
  return new Proxy(target, {
    get(obj, key) {
      if (key in obj) return (obj as Record<string | symbol, unknown>)[key];
      if (typeof key === 'string' && key in state) return state[key];
      return (...args: unknown[]) => {
        log.push({ call: String(key), args });
        if (key === 'setLineDash') state.lineDash = args[0];
        if (key === 'save' || key === 'restore') return undefined;
        return undefined;
      };
    },
    set(_obj, key, value) {
      state[String(key)] = value;
      log.push({ set: String(key), value });
      return true;
    },
  }) as unknown as CanvasRenderingContext2D & RecordingContext;
}
