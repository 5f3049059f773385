// The message of the day as the editor writes it ("&" codes) and as server.properties keeps it
// ("§" codes), and its preview as styled runs.
const SECTION = '\u00a7';
const CODE = /[0-9a-fk-or]/i;

export const COLOURS: Record<string, string> = {
  '0': '#000000',
  '1': '#0000AA',
  '2': '#00AA00',
  '3': '#00AAAA',
  '4': '#AA0000',
  '5': '#AA00AA',
  '6': '#FFAA00',
  '7': '#AAAAAA',
  '8': '#555555',
  '9': '#5555FF',
  a: '#55FF55',
  b: '#55FFFF',
  c: '#FF5555',
  d: '#FF55FF',
  e: '#FFFF55',
  f: '#FFFFFF',
};

const decodeEscapes = (text: string) => text.replace(/\\u([0-9a-fA-F]{4})/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));

/** The stored text as the editor shows it. */
export function toEditor(stored: string): string {
  return decodeEscapes(stored).replace(new RegExp(`${SECTION}(${CODE.source})`, 'gi'), '&$1');
}

/** The editor's text as it is stored: "&" before a formatting code becomes "§". */
export function toStored(editor: string): string {
  return decodeEscapes(editor).replace(new RegExp(`&(${CODE.source})`, 'gi'), `${SECTION}$1`);
}

export interface Run {
  text: string;
  colour: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
}

export function previewRuns(editor: string): Run[] {
  const text = toStored(editor);
  const runs: Run[] = [];
  let style: Omit<Run, 'text'> = { colour: '#FFFFFF', bold: false, italic: false, underline: false, strike: false };
  let current = '';
  const flush = () => {
    if (current) runs.push({ text: current, ...style });
    current = '';
  };
  for (let i = 0; i < text.length; i++) {
    const code = text[i] === SECTION ? text[i + 1]?.toLowerCase() : undefined;
    if (code === undefined || !CODE.test(code)) {
      current += text[i];
      continue;
    }
    flush();
    i++;
    if (code in COLOURS) style = { colour: COLOURS[code], bold: false, italic: false, underline: false, strike: false };
    else if (code === 'r') style = { colour: '#FFFFFF', bold: false, italic: false, underline: false, strike: false };
    else if (code === 'l') style = { ...style, bold: true };
    else if (code === 'o') style = { ...style, italic: true };
    else if (code === 'n') style = { ...style, underline: true };
    else if (code === 'm') style = { ...style, strike: true };
  }
  flush();
  return runs;
}
