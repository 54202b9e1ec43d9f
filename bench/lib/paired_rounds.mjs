// Paired, alternating rounds of several contenders and the table of their figures, for the
// transfer benches.
//
// A contender is { name, run() -> { figure: ms, ... }, check(), clean(), warmUp? }: run is timed
// by the contender itself (only what a user would wait for), check fails when the result is
// wrong, and clean makes the next run start from the same state; neither of those is timed.
//
// rounds(ROUNDS, contenders, dir) runs one warm-up of the contenders marked warmUp (a program that
// keeps running between rounds; the tools start afresh every run anyway, and the files sent are
// in the page cache for all alike), then ROUNDS rounds of one run of each,
// in the listed order in even rounds and reversed in odd ones, so that no contender always
// follows the same other one (a machine another run has just warmed up or left writing back).
// dir is the receiving file system, whose dirty pages are written back after every run.
// Returns { [name]: { figure: [ms per round] } }.
import { execFileSync } from 'node:child_process';

export const median = (v) => {
  const s = [...v].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The dirty pages one run left are written back before the next one starts, so that no run pays
// for another's writes.
function settle(dir) {
  execFileSync('sync', ['-f', dir]);
}

async function once(c, dir) {
  const t = await c.run();
  await c.check();
  await c.clean();
  settle(dir);
  return t;
}

export async function rounds(count, contenders, dir) {
  for (const c of contenders.filter((x) => x.warmUp)) await once(c, dir);
  const out = Object.fromEntries(contenders.map((c) => [c.name, {}]));
  for (let r = 0; r < count; r++) {
    const order = r % 2 === 0 ? contenders : [...contenders].reverse();
    for (const c of order) {
      const t = await once(c, dir);
      for (const [figure, ms] of Object.entries(t)) (out[c.name][figure] ??= []).push(ms);
    }
  }
  return out;
}

const spread = (v) => `${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})`;
const rate = (bytes, ms) => `${(bytes / 2 ** 20 / (ms / 1000)).toFixed(0)} MiB/s`;

// One line per reference: ours and theirs as median (min-max) and throughput, and the ratio of
// the medians, ours over theirs (below 1.0: ours took less time).
export function printAgainst(title, bytes, ours, refs, goals = {}) {
  console.log(title);
  const width = Math.max(...refs.map((r) => r.name.length), ours.name.length);
  console.log(`  ${ours.name.padEnd(width)}  ${spread(ours.ms).padEnd(24)} ${rate(bytes, median(ours.ms))}`);
  for (const ref of refs) {
    const ratio = median(ours.ms) / median(ref.ms);
    const goal = goals[ref.name] ? `  (goal: ${goals[ref.name]})` : '';
    console.log(`  ${ref.name.padEnd(width)}  ${spread(ref.ms).padEnd(24)} ${rate(bytes, median(ref.ms)).padEnd(11)}` +
      ` ours/this time ${ratio.toFixed(3)}${goal}`);
  }
}
