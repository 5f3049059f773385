import { expect, it } from 'vitest';
import { backupOutcome, sizeText, typedInterval, typedKeep } from './format';

it.each([
  [0, '0 B'],
  [186, '186 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1535, '1 KB'],
  [1536, '2 KB'],
  [1048575, '1024 KB'],
  [1048576, '1.0 MB'],
  [1572864, '1.5 MB'],
])('%s bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

it.each([
  ['6', { value: 6 }],
  ['2.5', { problem: 'Not saved: enter a whole number.' }],
  ['0', { problem: 'Not saved: enter 1 or more.' }],
  ['-1', { problem: 'Not saved: enter 1 or more.' }],
  ['', { problem: 'Not saved: enter a whole number.' }],
  ['x', { problem: 'Not saved: enter a whole number.' }],
])('an interval typed %j gives %j', (text, typed) => expect(typedInterval(text)).toEqual(typed));

it.each([
  ['', { value: null }],
  ['  ', { value: null }],
  ['7', { value: 7 }],
  ['4294967295', { value: 4294967295 }],
  ['4294967296', { problem: 'Not saved: enter 4,294,967,295 or less.' }],
  ['0', { problem: 'Not saved: keep 1 or more, or leave the field blank for no limit.' }],
  ['-3', { problem: 'Not saved: keep 1 or more, or leave the field blank for no limit.' }],
  ['1.5', { problem: 'Not saved: enter a whole number.' }],
  ['x', { problem: 'Not saved: enter a whole number.' }],
])('a keep-at-most typed %j gives %j', (text, typed) => expect(typedKeep(text)).toEqual(typed));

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
