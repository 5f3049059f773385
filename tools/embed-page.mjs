#!/usr/bin/env node
// Compresses every file of the built page with Brotli and writes an assembly file that includes
// them (.incbin) plus the C++ table that names them. Usage: embed-page.mjs DIST_DIR OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [dist, out] = process.argv.slice(2);
const MIME = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.webp': 'image/webp', '.ico': 'image/x-icon', '.json': 'application/json',
  '.woff2': 'font/woff2', '.jpg': 'image/jpeg', '.gif': 'image/gif', '.txt': 'text/plain',
};
function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? walk(p) : [p];
  }).sort();
}
const files = walk(dist);
if (!files.some((f) => path.relative(dist, f) === 'index.html')) {
  console.error(`embed-page: ${dist} holds no index.html`);
  process.exit(1);
}
const brDir = path.join(out, 'page');
fs.rmSync(brDir, { recursive: true, force: true });
fs.mkdirSync(brDir, { recursive: true });
let asm = '';
let table = '#include "page/page_assets.h"\n\nextern "C" {\n';
const rows = [];
files.forEach((f, i) => {
  const plain = fs.readFileSync(f);
  const br = zlib.brotliCompressSync(plain, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  const brPath = path.join(brDir, `${i}.br`);
  fs.writeFileSync(brPath, br);
  const sym = `kw_page_asset_${i}`;
  asm += `  .section .rodata.${sym},"a"\n  .global ${sym}\n  .balign 16\n${sym}:\n  .incbin "${brPath}"\n`;
  table += `extern const unsigned char ${sym}[];\n`;
  const rel = '/' + path.relative(dist, f).split(path.sep).join('/');
  const mime = MIME[path.extname(f).toLowerCase()] ?? 'application/octet-stream';
  rows.push(`  {${JSON.stringify(rel)}, ${JSON.stringify(mime)}, {${sym}, ${br.length}u}, ${plain.length}u},`);
});
asm += '  .section .note.GNU-stack,"",@progbits\n';
table += '}\n\nnamespace kw::detail {\nextern const PageAsset kPageAssets[] = {\n' + rows.join('\n') +
  `\n};\nextern const std::size_t kPageAssetCount = ${rows.length};\n}  // namespace kw::detail\n`;
fs.writeFileSync(path.join(out, 'page_assets.S'), asm);
fs.writeFileSync(path.join(out, 'page_assets_table.cpp'), table);
