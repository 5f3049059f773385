// The Server page's Performance tab: live and stored CPU, memory and TPS of the selected server,
// and the settings that shape its performance (memory, JVM flags, world tuning, container mode).
import { Activity, Box, Cpu, Gauge, MemoryStick, SlidersHorizontal, Zap } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import {
  getDockerEnabled,
  getJvmFlagPreset,
  getMetricsHistory,
  getServerInfo,
  getServerProperties,
  getServerRamMb,
  getTotalSystemMemoryMb,
  isDockerAvailable,
  restartServer,
  setDockerEnabled,
  setJvmFlagPreset,
  setServerProperties,
  setServerRamMb,
} from '../../../ipc';
import { Modal } from '../../../ui/Modal';
import { TabBar } from '../../../ui/TabBar';
import { useStore } from '../../../ui/store';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { clockText, cpuSuffix, gib, memorySuffix, memoryText } from '../format';
import { readEntries, type PropertyEntry } from '../properties';
import { Sparkline } from '../../../ui/Sparkline';
import { STATS_INTERVAL_MS, STATS_SAMPLES, useStatsPoller } from '../statsPoller';
import { useSystemSpecs } from '../systemSpecs';
import '../cards.css';
import '../server.css';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import {
  forgeFamily,
  presetAvailable,
  RANGES,
  rangeSeries,
  readHistory,
  tpsSeries,
  TUNING,
  tuningValue,
  type MetricsSample,
  type Range,
  type Series,
} from './history';
import './performance.css';

export const HISTORY_REFRESH_MS = 60_000;
const RAM_MIN = 512;
const RAM_STEP = 256;
/** The slider's top while the machine's memory is not known. */
const RAM_FALLBACK_MAX = 16384;

const BUILDING = 'Building history - check back in a few minutes.';
const NO_RANGE_HISTORY = 'No history yet for this range.';
const COLLECTING = 'Collecting samples...';
export const TPS_UNAVAILABLE = "TPS isn't available for this server - only Paper/Spigot/Purpur/Forge/NeoForge expose it.";
const PRESET_TIP = "Vorel's flags are tuned for Paper (and Paper-family forks like Purpur/Spigot), not applicable to this server's platform.";

interface Chart {
  values: readonly number[];
  timestamps: readonly number[];
  span?: Series['span'];
  capacity?: number;
  /** The footer's left text. */
  since: string;
}

function liveChart(values: readonly number[], nowMs: number): Chart {
  const n = values.length;
  return {
    values,
    capacity: STATS_SAMPLES,
    timestamps: values.map((_, i) => nowMs - (n - 1 - i) * STATS_INTERVAL_MS),
    since: `${((n - 1) * STATS_INTERVAL_MS) / 1000}s ago`,
  };
}

const storedChart = (s: Series): Chart => ({ values: s.values, timestamps: s.timestamps, span: s.span, since: clockText(s.span.from) });

function HistoryCard(props: {
  title: string;
  icon: ReactNode;
  range: Range;
  onRange: (r: Range) => void;
  chart: Chart;
  max: number | null;
  unit: string;
  empty: string;
}) {
  const { title, icon, range, onRange, chart, max, unit, empty } = props;
  return (
    <section className="panel history-card" aria-label={title}>
      <header className="panel-head">
        <h2 className="panel-title">
          {icon}
          <span className="panel-title-text">{title}</span>
        </h2>
        <TabBar tabs={RANGES} active={range} onChange={(id) => onRange(id as Range)} size="mini" />
      </header>
      {chart.values.length >= 2 ? (
        <>
          <Sparkline
            label={title}
            values={chart.values}
            timestamps={chart.timestamps}
            span={chart.span}
            capacity={chart.capacity}
            max={max}
            unit={unit}
          />
          <div className="chart-foot">
            <span>{chart.since}</span>
            <span>now</span>
          </div>
        </>
      ) : (
        <p className="chart-empty">{empty}</p>
      )}
    </section>
  );
}

function Ring({ percent }: { percent: number | null }) {
  const r = 42;
  const c = 2 * Math.PI * r;
  const share = percent === null ? 0 : percent / 100;
  return (
    <div className="ring" role="meter" aria-label="Memory in use" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent ?? undefined}>
      <svg viewBox="0 0 100 100">
        <circle cx="50" cy="50" r={r} className="ring-track" />
        <circle cx="50" cy="50" r={r} className="ring-fill" strokeDasharray={`${share * c} ${c}`} transform="rotate(-90 50 50)" />
      </svg>
      <span className="ring-label">{percent === null ? '-' : `${Math.round(percent)}%`}</span>
    </div>
  );
}

export function PerformanceTab() {
  const folder = useStore(selectedServer) || null;
  const running = useStore(serverRunning) && folder !== null;
  const specs = useSystemSpecs();
  const live = useStatsPoller(folder, running);

  const [history, setHistory] = useState<MetricsSample[]>([]);
  const [ranges, setRanges] = useState<Record<'cpu' | 'memory' | 'tps', Range>>({ cpu: 'live', memory: 'live', tps: 'live' });
  const [platform, setPlatform] = useState<string | null>(null);
  const [totalMb, setTotalMb] = useState<number | null>(null);
  const [ramMb, setRamMb] = useState<number | null>(null);
  const [preset, setPreset] = useState('default');
  const [entries, setEntries] = useState<PropertyEntry[] | null>(null);
  const [dockerAvailable, setDockerAvailable] = useState(false);
  const [docker, setDocker] = useState(false);

  const [ramSaved, setRamSaved] = useState(false);
  const [presetSaved, setPresetSaved] = useState(false);
  const [propsSaving, setPropsSaving] = useState(false);
  const [propsSaved, setPropsSaved] = useState(false);
  const [propsError, setPropsError] = useState<string | null>(null);
  const [dockerBusy, setDockerBusy] = useState(false);
  const [dockerError, setDockerError] = useState<string | null>(null);
  const [prompt, setPrompt] = useState(false);
  const [restarting, setRestarting] = useState(false);

  // Asked once each time the tab opens.
  useEffect(() => {
    let current = true;
    getTotalSystemMemoryMb<number>().then(
      (v) => current && typeof v === 'number' && v > 0 && setTotalMb(v),
      () => {},
    );
    isDockerAvailable<boolean>().then(
      (v) => current && setDockerAvailable(v === true),
      () => current && setDockerAvailable(false),
    );
    return () => {
      current = false;
    };
  }, []);

  // Everything that belongs to the selected folder.
  useEffect(() => {
    setRamMb(null);
    setEntries(null);
    setPlatform(null);
    setPreset('default');
    setHistory([]);
    setDocker(false);
    if (!folder) return;
    let current = true;
    getServerInfo<{ platform?: unknown }>(folder).then(
      (v) => current && setPlatform(typeof v?.platform === 'string' ? v.platform : null),
      () => current && setPlatform(null),
    );
    getServerRamMb<number>(folder).then(
      (v) => current && typeof v === 'number' && setRamMb(v),
      () => {},
    );
    getJvmFlagPreset<string>(folder).then(
      (v) => current && typeof v === 'string' && setPreset(v),
      () => {},
    );
    getServerProperties<unknown>(folder).then(
      (v) => current && setEntries(readEntries(v)),
      () => {},
    );
    getDockerEnabled<boolean>(folder).then(
      (v) => current && setDocker(v === true),
      () => current && setDocker(false),
    );
    const loadHistory = () =>
      getMetricsHistory<unknown>(folder).then(
        (v) => current && setHistory(readHistory(v)),
        () => {},
      );
    void loadHistory();
    const timer = setInterval(() => void loadHistory(), HISTORY_REFRESH_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [folder]);

  if (!folder) {
    return <NoServerPlaceholder />;
  }

  const offerRestart = () => {
    if (serverRunning.get()) setPrompt(true);
  };

  const changeRam = (value: number) => {
    setRamMb(value);
    setRamSaved(false);
    setServerRamMb(folder, value).then(
      () => {
        setRamSaved(true);
        offerRestart();
      },
      () => {},
    );
  };

  const choosePreset = (value: string) => {
    setPreset(value);
    setPresetSaved(false);
    setJvmFlagPreset(folder, value).then(
      () => {
        setPresetSaved(true);
        offerRestart();
      },
      () => {},
    );
  };

  const moveTuning = (key: string, value: number) => {
    setEntries((list) => list?.map((e) => (e.key === key ? { key, value: String(value) } : e)) ?? null);
    setPropsSaved(false);
  };

  const saveTuning = async () => {
    if (!entries) return;
    setPropsSaving(true);
    setPropsError(null);
    setPropsSaved(false);
    try {
      await setServerProperties(folder, entries);
      setPropsSaved(true);
      offerRestart();
    } catch (e) {
      setPropsError(String(e));
    } finally {
      setPropsSaving(false);
    }
  };

  const toggleDocker = async (enabled: boolean) => {
    setDockerBusy(true);
    setDockerError(null);
    try {
      await setDockerEnabled(folder, enabled);
      setDocker(enabled);
    } catch (e) {
      setDockerError(String(e));
    } finally {
      setDockerBusy(false);
    }
  };

  const restartNow = async () => {
    setRestarting(true);
    try {
      await restartServer(folder);
      setPrompt(false);
    } catch {
      // The prompt stays open; the user may try again or choose "Later".
    } finally {
      setRestarting(false);
    }
  };

  const nowMs = Date.now();
  const nowSec = Math.floor(nowMs / 1000);
  const memory = live.latest?.memory_mb ?? null;
  const percent = memory !== null && ramMb !== null && ramMb > 0 ? Math.min(100, (memory / ramMb) * 100) : null;
  const paperFamily = presetAvailable(platform);
  const forge = forgeFamily(platform);
  const tuningRows = entries ? TUNING.filter((row) => entries.some((e) => e.key === row.key)) : [];
  const setRange = (card: keyof typeof ranges) => (r: Range) => setRanges((all) => ({ ...all, [card]: r }));

  const cpuChart = ranges.cpu === 'live' ? liveChart(live.cpu, nowMs) : storedChart(rangeSeries(history, ranges.cpu, 'cpu_percent', nowSec));
  const memoryChart =
    ranges.memory === 'live' ? liveChart(live.memory, nowMs) : storedChart(rangeSeries(history, ranges.memory, 'memory_mb', nowSec));
  const tpsChart = storedChart(tpsSeries(history, ranges.tps, nowSec));
  const storedEmpty = running ? BUILDING : NO_RANGE_HISTORY;
  const tpsEmpty = running ? (history.some((s) => s.tps !== null) ? BUILDING : TPS_UNAVAILABLE) : 'No data yet. Start the server to see TPS history.';

  return (
    <div className="performance-tab">
      {!running && <div className="panel notice-card">Server isn't running. Start it from the Overview page to see live stats.</div>}

      <div className="perf-settings">
        {ramMb !== null && (
          <section className="panel memory-card" aria-label="Memory Allocation">
            <header className="panel-head">
              <h2 className="panel-title">
                <MemoryStick size={15} aria-hidden="true" />
                Memory Allocation
              </h2>
            </header>
            <div className="memory-body">
              <Ring percent={percent} />
              <div className="memory-figures">
                <strong className="memory-use">
                  {memory !== null ? memoryText(memory) : '-'} / {gib(ramMb)} GB
                </strong>
                <span className="dim">{running ? 'Live memory usage.' : "Server isn't running."}</span>
              </div>
            </div>
            <p className="panel-text">Max RAM (-Xmx/-Xms). Takes effect next restart.</p>
            <input
              type="range"
              aria-label="Max RAM"
              min={RAM_MIN}
              max={totalMb ?? RAM_FALLBACK_MAX}
              step={RAM_STEP}
              value={ramMb}
              onChange={(e) => changeRam(Number(e.target.value))}
            />
            <p className="slider-caption">
              {ramMb} MB{totalMb !== null ? ` / ${totalMb} MB total` : ''}
              {ramSaved && <span className="saved"> · saved</span>}
            </p>
          </section>
        )}

        <section className="panel presets-card" aria-label="Performance Presets">
          <header className="panel-head">
            <h2 className="panel-title">
              <Zap size={15} aria-hidden="true" />
              Performance Presets
            </h2>
          </header>
          <p className="panel-text">Extra JVM/GC flags passed at launch, on top of -Xmx/-Xms. Takes effect next restart.</p>
          <div className="preset-buttons">
            <button type="button" className={`button${preset === 'default' ? ' primary' : ''}`} aria-pressed={preset === 'default'} onClick={() => choosePreset('default')}>
              Default
            </button>
            <button
              type="button"
              className={`button${preset === 'vorel' ? ' primary' : ''}`}
              aria-pressed={preset === 'vorel'}
              disabled={!paperFamily}
              title={paperFamily ? undefined : PRESET_TIP}
              onClick={() => choosePreset('vorel')}
            >
              Vorel's Flags (G1GC)
            </button>
            {presetSaved && <span className="saved">Saved.</span>}
          </div>
          {!paperFamily && (
            <p className="panel-note">
              Vorel's flags are Paper-specific (G1GC tuning validated against Paper's tick scheduling), not available for {platform ?? 'this platform'}.
            </p>
          )}
        </section>
      </div>

      <HistoryCard
        title={`CPU History${cpuSuffix(specs)}`}
        icon={<Cpu size={15} aria-hidden="true" />}
        range={ranges.cpu}
        onRange={setRange('cpu')}
        chart={cpuChart}
        max={100}
        unit="%"
        empty={ranges.cpu === 'live' ? (running ? COLLECTING : 'No data yet. Start the server to see CPU history.') : storedEmpty}
      />
      <HistoryCard
        title={`Memory History${memorySuffix(specs)}`}
        icon={<Activity size={15} aria-hidden="true" />}
        range={ranges.memory}
        onRange={setRange('memory')}
        chart={memoryChart}
        max={ramMb}
        unit=" MB"
        empty={ranges.memory === 'live' ? (running ? COLLECTING : 'No data yet. Start the server to see memory history.') : storedEmpty}
      />
      <HistoryCard
        title="TPS History"
        icon={<Gauge size={15} aria-hidden="true" />}
        range={ranges.tps}
        onRange={setRange('tps')}
        chart={tpsChart}
        max={20}
        unit=" TPS"
        empty={tpsEmpty}
      />

      {entries !== null && entries.length > 0 && (
        <section className="panel tuning-card" aria-label="World Tuning">
          <header className="panel-head">
            <h2 className="panel-title">
              <SlidersHorizontal size={15} aria-hidden="true" />
              World Tuning
            </h2>
          </header>
          <p className="panel-text">Backed by server.properties. Takes effect next restart.</p>
          {tuningRows.map((row) => {
            const value = tuningValue(entries.find((e) => e.key === row.key)?.value ?? '', row.min);
            return (
              <div key={row.key} className="tuning-row">
                <div className="tuning-label">
                  {row.label}: <strong>{value}</strong>
                </div>
                <input
                  type="range"
                  aria-label={row.label}
                  min={row.min}
                  max={row.max}
                  step={1}
                  value={value}
                  onChange={(e) => moveTuning(row.key, Number(e.target.value))}
                />
                <p className="tuning-hint">{row.hint}</p>
              </div>
            );
          })}
          <div className="tuning-actions">
            <button type="button" className="button primary" disabled={propsSaving} onClick={() => void saveTuning()}>
              {propsSaving ? 'Saving...' : 'Save'}
            </button>
            {propsSaved && <span className="saved"> Saved.</span>}
            {propsError !== null && <span className="text-danger">{propsError}</span>}
          </div>
        </section>
      )}

      {dockerAvailable && (
        <section className="panel docker-card" aria-label="Container Mode">
          <header className="panel-head">
            <h2 className="panel-title">
              <Box size={15} aria-hidden="true" />
              Container Mode
            </h2>
          </header>
          <label className="check">
            <input
              type="checkbox"
              checked={docker}
              disabled={running || dockerBusy || forge}
              onChange={(e) => void toggleDocker(e.target.checked)}
            />
            Run this server inside Docker instead of a plain Java process
          </label>
          <p className="panel-note">
            {forge
              ? 'Not supported yet for Forge/NeoForge servers - only Vanilla, Paper, Spigot, and Fabric.'
              : running
                ? 'Stop the server to change this.'
                : 'Takes effect the next time the server starts. Uses your existing Docker Desktop installation.'}
          </p>
          {dockerError !== null && <p className="text-danger panel-note">{dockerError}</p>}
        </section>
      )}

      <Modal open={prompt} title="Restart required" onClose={() => setPrompt(false)}>
        <p className="dialog-text">This change will only be saved once the server has restarted. Restart now?</p>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => setPrompt(false)}>
            Later
          </button>
          <button type="button" className="button primary" disabled={restarting} onClick={() => void restartNow()}>
            {restarting ? 'Restarting…' : 'Restart now'}
          </button>
        </div>
      </Modal>
    </div>
  );
}
