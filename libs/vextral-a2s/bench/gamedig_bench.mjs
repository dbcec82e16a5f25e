// One A2S check (A2S_INFO, then A2S_RULES with the DayZ mod list) against one fake server on
// 127.0.0.1, timed in the same run for this project's client (Google Benchmark, BM_ServerCheck)
// and for gamedig. Prints both medians and their ratio.
//
//   node gamedig_bench.mjs FAKE_SERVER BENCH_PROGRAM INFO_FILE RULES_FILE [ROUNDS]
import { execFile } from 'node:child_process'
import { loadGameDig, startFakeServer, queryWithGameDig } from './peer_common.mjs'

const [fakeServer, bench, info, rules, roundsText] = process.argv.slice(2)
const rounds = Number(roundsText ?? 200)
const GameDig = await loadGameDig()
if (!GameDig) {
  console.log('gamedig is not installed here (npm ci in this folder); skipped')
  process.exit(77)
}

const median = values => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

const fake = await startFakeServer(fakeServer, ['--info', info, '--rules', rules])
try {
  // Ours: repetitions of BM_ServerCheck, each the mean of many checks; the median of those.
  const report = await new Promise((resolve, reject) => {
    execFile(bench, ['--benchmark_filter=^BM_ServerCheck$', '--benchmark_repetitions=15',
      '--benchmark_format=json', '--benchmark_min_time=0.2'],
    { env: { ...process.env, VEXTRAL_A2S_BENCH_PORT: String(fake.port) }, maxBuffer: 1 << 24 },
    (error, stdout) => error ? reject(error) : resolve(JSON.parse(stdout)))
  })
  const ourRuns = report.benchmarks.filter(b => b.run_type === 'iteration')
  const ours = median(ourRuns.map(b => b.real_time))  // microseconds, as the benchmark's unit

  // gamedig: each query timed on its own after a warm-up.
  for (let i = 0; i < 20; ++i) await queryWithGameDig(GameDig, fake.port)
  const theirs = []
  for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint()
    await queryWithGameDig(GameDig, fake.port)
    theirs.push(Number(process.hrtime.bigint() - start) / 1000)
  }
  const theirMedian = median(theirs)
  console.log(`one check against the same fake server (${fake.port}):`)
  console.log(`  vextral-a2s median ${ours.toFixed(1)} us (${ourRuns.length} repetitions of ${ourRuns[0].iterations} checks)`)
  console.log(`  gamedig     median ${theirMedian.toFixed(1)} us (${rounds} queries)`)
  console.log(`  ratio gamedig / vextral-a2s = ${(theirMedian / ours).toFixed(2)}`)
} finally {
  await fake.stop()
}
