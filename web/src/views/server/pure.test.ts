import { describe, expect, it } from 'vitest';
import { memoryText, uptimeText } from './format';
import { forgeFamily, presetAvailable, rangeSeries, readHistory, tpsSeries, tuningValue, type MetricsSample } from './performance/history';
import { parsePort } from './overview/portChange';
import { withProperty } from './properties';
import { CHART_H, CHART_W, chartBound, gridLines, layoutChart, nearestPoint, yOf } from '../../ui/sparkline';

describe('uptimeText', () => {
  const min = 60_000;
  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [5 * min, '5m'],
    [61 * min, '1h 1m'],
    [(24 * 60 + 5) * min, '1d 0h 5m'],
    [(2 * 1440 + 3 * 60 + 4) * min + 30_000, '2d 3h 4m'],
  ])('%i ms reads %s', (ms, text) => expect(uptimeText(ms)).toBe(text));
});

it.each([
  [812, '812 MB'],
  [1023.6, '1024 MB'],
  [1024, '1.0 GB'],
  [3584, '3.5 GB'],
])('memory %d MiB reads %s', (mb, text) => expect(memoryText(mb)).toBe(text));

it.each([
  ['0', null],
  ['65536', null],
  ['', null],
  ['1', 1],
  ['25570', 25570],
  ['65535', 65535],
])('port input %j is %j', (input, port) => expect(parsePort(input)).toBe(port));

it('replaces an entry in place or appends it', () => {
  const list = [
    { key: 'motd', value: 'hi' },
    { key: 'pvp', value: 'true' },
  ];
  expect(withProperty(list, 'pvp', 'false')).toEqual([list[0], { key: 'pvp', value: 'false' }]);
  expect(withProperty(list, 'hardcore', 'true')).toEqual([...list, { key: 'hardcore', value: 'true' }]);
});

describe('sparkline layout', () => {
  it('bounds: the given one, else the largest value and at least 1', () => {
    expect(chartBound([5, 150], 100)).toBe(100);
    expect(chartBound([0.2, 0.5], null)).toBe(1);
    expect(chartBound([300, 1200])).toBe(1200);
    // 8 percent of the height stays free at top and bottom; values above the bound sit at the bound.
    expect(yOf(0, 100)).toBeCloseTo(CHART_H * 0.92);
    expect(yOf(100, 100)).toBeCloseTo(CHART_H * 0.08);
    expect(yOf(250, 100)).toBeCloseTo(CHART_H * 0.08);
  });

  it('grows a short list in from the right edge of its slots', () => {
    const { segments } = layoutChart({ values: [1, 2, 3], capacity: 30 });
    expect(segments).toHaveLength(1);
    const step = CHART_W / 29;
    expect(segments[0].map((p) => p.x)).toEqual([27 * step, 28 * step, 29 * step].map((x) => expect.closeTo(x, 6)));
  });

  it('places samples by time and splits them at gaps of more than 60 s', () => {
    const from = 1_000_000;
    const ts = [from, from + 10_000, from + 20_000, from + 90_000, from + 200_000, from + 210_000];
    const { segments } = layoutChart({ values: [1, 2, 3, 4, 5, 6], timestamps: ts, span: { from, to: from + 240_000 } });
    expect(segments.map((seg) => seg.map((p) => p.i))).toEqual([[0, 1, 2], [3], [4, 5]]);
    expect(segments[1][0].x).toBeCloseTo((90 / 240) * CHART_W);
    // Exactly 60 s apart still joins.
    expect(layoutChart({ values: [1, 2], timestamps: [0, 60_000], span: { from: 0, to: 60_000 } }).segments).toHaveLength(1);
  });

  it('labels the grid with two thirds, one third and zero of the bound', () => {
    expect(gridLines(100, '%').map((g) => g.label)).toEqual(['67%', '33%', '0%']);
    expect(gridLines(4096, ' MB').map((g) => [g.y, g.label])).toEqual([
      [CHART_H / 3, '2731 MB'],
      [(CHART_H * 2) / 3, '1365 MB'],
      [CHART_H, '0 MB'],
    ]);
  });

  it('finds the sample nearest the pointer', () => {
    const { points } = layoutChart({ values: [1, 2, 3], capacity: 3 });
    expect(nearestPoint(points, 100)?.i).toBe(1);
    expect(nearestPoint(points, 239)?.i).toBe(2);
  });
});

describe('history ranges', () => {
  const now = 100_000;
  const sample = (ago: number, tps: number | null): MetricsSample => ({
    ts_unix: now - ago,
    cpu_percent: ago / 100,
    memory_mb: 1000 + ago,
    tps,
  });
  const history = [
    sample(90_000, 20),
    sample(20_000, null),
    sample(3600, 19.5),
    sample(3599, null),
    sample(300, 18),
    sample(120, null),
    sample(10, 20),
  ];

  it('keeps the samples of the range, on the span [now - range, now]', () => {
    const h1 = rangeSeries(history, '1h', 'memory_mb', now);
    expect(h1.values).toEqual([4600, 4599, 1300, 1120, 1010]);
    expect(h1.span).toEqual({ from: (now - 3600) * 1000, to: now * 1000 });
    expect(h1.timestamps[0]).toBe((now - 3600) * 1000);
    expect(rangeSeries(history, '24h', 'cpu_percent', now).values).toHaveLength(6);
  });

  it('keeps only samples with a TPS, the last 300 s for "Live"', () => {
    expect(tpsSeries(history, 'live', now).values).toEqual([18, 20]);
    expect(tpsSeries(history, '1h', now).values).toEqual([19.5, 18, 20]);
    expect(tpsSeries(history, '24h', now).values).toEqual([19.5, 18, 20]);
  });

  it('reads the stored samples, a CPU share written as null (not finite) as 0', () => {
    expect(
      readHistory([
        { ts_unix: 5, cpu_percent: 1.5, memory_mb: 10, tps: 19.5 },
        { ts_unix: 6, cpu_percent: null, memory_mb: 11, tps: null },
      ]),
    ).toEqual([
      { ts_unix: 5, cpu_percent: 1.5, memory_mb: 10, tps: 19.5 },
      { ts_unix: 6, cpu_percent: 0, memory_mb: 11, tps: null },
    ]);
  });
});

it.each([
  ['Paper', true, false],
  ['PURPUR', true, false],
  ['craftbukkit-fork', true, false],
  ['Fabric', false, false],
  ['forge', false, true],
  ['NeoForge', false, true],
  ['neoforge-fabric', false, false],
  [null, false, false],
])('platform %j: preset %j, forge family %j', (platform, preset, forge) => {
  expect(presetAvailable(platform)).toBe(preset);
  expect(forgeFamily(platform)).toBe(forge);
});

it.each([
  ['10', 3, 10],
  ['', 3, 3],
  ['0', 10000, 10000],
  ['far', 3, 3],
  ['60000', 10000, 60000],
])('tuning value %j (min %i) is %i', (value, min, expected) => expect(tuningValue(value, min)).toBe(expected));
