// satellite.js on the element sets and times bench_orbit hands it, timed the way
// bench_orbit times its own model: CPU time, the fastest of five measured runs, after a
// warm-up (for the JIT). Prints one line per group of sets:
//   group NAME propagations N seconds S xsum X
// bench_orbit copies this file beside the node_modules it installed satellite.js into.
import { readFileSync } from 'node:fs';
import * as satellite from 'satellite.js';

const [tleFile, fromText, toText, stepText] = process.argv.slice(2);
const from = Number(fromText), to = Number(toText), step = Number(stepText);
const lines = readFileSync(tleFile, 'utf8').split('\n').filter((l) => l.startsWith('1 ') || l.startsWith('2 '));
const sets = [];
for (let i = 0; i + 1 < lines.length; i += 2) sets.push(satellite.twoline2satrec(lines[i], lines[i + 1]));
const times = [];
for (let k = 0; from + k * step <= to + 1e-9; ++k) times.push(from + k * step);

function run(group) {
  let xsum = 0;
  for (const satrec of group) {
    for (const t of times) {
      const state = satellite.sgp4(satrec, t);
      if (state && state.position) xsum += state.position.x;
    }
  }
  return xsum;
}

function cpuSeconds() {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1e6;
}

const groups = {
  all: sets,
  'near-Earth': sets.filter((s) => s.method !== 'd'),
  'deep-space': sets.filter((s) => s.method === 'd'),
};
for (const [name, group] of Object.entries(groups)) {
  let xsum = 0;
  // Warm-up until the JIT has settled, then five runs of at least 0.2 s each.
  const warmEnd = cpuSeconds() + 0.5;
  while (cpuSeconds() < warmEnd) xsum = run(group);
  const spans = [];
  let repeats = 1;
  for (;;) {
    const start = cpuSeconds();
    for (let r = 0; r < repeats; ++r) xsum = run(group);
    const span = cpuSeconds() - start;
    if (span >= 0.2) break;
    repeats *= 2;
  }
  for (let m = 0; m < 5; ++m) {
    const start = cpuSeconds();
    for (let r = 0; r < repeats; ++r) xsum = run(group);
    spans.push((cpuSeconds() - start) / repeats);
  }
  console.log(`group ${name} propagations ${group.length * times.length} seconds ${Math.min(...spans)} xsum ${xsum}`);
}
