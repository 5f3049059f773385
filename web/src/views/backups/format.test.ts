import { expect, it } from 'vitest';
import { backupOutcome, sizeText, typedInterval, typedKeep } from './format';

it.each([
  [500, '0 KB'],
  [512, '1 KB'],
  [1048575, '1024 KB'],
  [1048576, '1.0 MB'],
  [1572864, '1.5 MB'],
])('%s bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

it.each([
  ['6', 6],
  ['2.5', 2.5],
  ['0', null],
  ['-1', null],
  ['', null],
  ['x', null],
])('an interval typed %j sends %s', (text, sent) => expect(typedInterval(text)).toBe(sent));

it.each([
  ['', { value: null }],
  ['  ', { value: null }],
  ['0', { value: 0 }],
  ['-3', { value: 0 }],
  ['7', { value: 7 }],
  ['x', null],
])('a keep-at-most typed %j sends %j', (text, sent) => expect(typedKeep(text)).toEqual(sent));

it('says every failed side step of a backup beside its success', () => {
  const r = { filename: 'b.zip', secondary_copy_warning: null, cloud_upload_warning: null, left_out_warning: null };
  expect(backupOutcome(r)).toEqual({ message: 'Backup created.', warnings: [] });
  expect(
    backupOutcome({
      ...r,
      secondary_copy_warning: 'Copy failed',
      cloud_upload_warning: 'Upload failed',
      left_out_warning: 'Left out: world',
    }).warnings,
  ).toEqual(['Left out: world', 'Copy failed', 'Upload failed']);
});
