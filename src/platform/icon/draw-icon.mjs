#!/usr/bin/env node
// Draws the application icon (a white kettle on a teal-to-indigo tile with an ember under it) and
// writes it as kettleway.png beside this script and as the byte table the program embeds
// (src/platform/gtk/app_icon_data.inc). Usage: node draw-icon.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const N = 256;
const SS = 4; // samples per pixel edge

const inRoundRect = (x, y, x0, y0, x1, y1, r) => {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};
const inEllipse = (x, y, cx, cy, rx, ry) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
const inCapsule = (x, y, ax, ay, bx, by, r) => {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r;
};

const tile = (x, y) => inRoundRect(x, y, 12, 12, 244, 244, 54);
const kettle = (x, y) =>
  (inEllipse(x, y, 128, 150, 64, 54) && y <= 188) || // body, flat bottom
  inRoundRect(x, y, 70, 180, 186, 190, 5) || // foot
  inEllipse(x, y, 128, 99, 32, 9) || // lid
  inEllipse(x, y, 128, 86, 9, 9) || // knob
  (y < 104 && (x - 128) ** 2 + (y - 114) ** 2 <= 56 ** 2 && (x - 128) ** 2 + (y - 114) ** 2 >= 46 ** 2) || // handle
  inCapsule(x, y, 178, 150, 212, 114, 8); // spout
const bodyWindow = (x, y) => inEllipse(x, y, 110, 140, 14, 22); // the glint on the body
const ember = (x, y) => inRoundRect(x, y, 92, 200, 164, 212, 6);

const lerp = (a, b, t) => a + (b - a) * t;
const top = [32, 178, 166], bottom = [58, 76, 170];
const rgba = Buffer.alloc(N * N * 4);
for (let py = 0; py < N; py++) {
  for (let px = 0; px < N; px++) {
    let r = 0, g = 0, b = 0, a = 0;
    for (let sy = 0; sy < SS; sy++) {
      for (let sx = 0; sx < SS; sx++) {
        const x = px + (sx + 0.5) / SS, y = py + (sy + 0.5) / SS;
        if (!tile(x, y)) continue;
        const t = (x + y) / (2 * N);
        let c = [lerp(top[0], bottom[0], t), lerp(top[1], bottom[1], t), lerp(top[2], bottom[2], t)];
        if (kettle(x, y)) c = bodyWindow(x, y) ? [214, 238, 240] : [250, 250, 247];
        else if (ember(x, y)) c = [255, lerp(176, 112, (x - 92) / 72), 64];
        r += c[0]; g += c[1]; b += c[2]; a += 1;
      }
    }
    const o = (py * N + px) * 4;
    if (a) {
      rgba[o] = Math.round(r / a); rgba[o + 1] = Math.round(g / a); rgba[o + 2] = Math.round(b / a);
    }
    rgba[o + 3] = Math.round((255 * a) / (SS * SS));
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0); ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; ihdr[9] = 6; // 8-bit RGBA
const raw = Buffer.alloc(N * (N * 4 + 1));
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  rgba.copy(raw, y * (N * 4 + 1) + 1, y * N * 4, (y + 1) * N * 4);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(path.join(here, 'kettleway.png'), png);

let inc = '// The application icon (src/platform/icon/kettleway.png), written by draw-icon.mjs. Do not edit.\n';
for (let i = 0; i < png.length; i += 20)
  inc += Array.from(png.subarray(i, i + 20), (v) => `${v},`).join('') + '\n';
fs.writeFileSync(path.join(here, '..', 'gtk', 'app_icon_data.inc'), inc);
console.log(`kettleway.png: ${png.length} bytes`);
