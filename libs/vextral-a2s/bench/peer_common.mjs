// Shared by the peer check and the benchmark: start the fake A2S server program, query it with
// gamedig (an A2S client written by others, test-only), and run this project's probe.
import { spawn, execFile } from 'node:child_process'
import { once } from 'node:events'
import { createInterface } from 'node:readline'

export async function loadGameDig () {
  try {
    const module = await import('gamedig')
    return module.GameDig
  } catch {
    return null
  }
}

// Starts fake_a2s_server and resolves with { port, stop }.
export async function startFakeServer (program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = createInterface({ input: child.stdout })
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => { throw new Error(`fake_a2s_server exited with ${code}`) })
  ])
  const match = /^port (\d+)$/.exec(first)
  if (!match) throw new Error(`unexpected first line from fake_a2s_server: ${first}`)
  return {
    port: Number(match[1]),
    stop: async () => {
      child.stdin.end()
      if (child.exitCode === null) await once(child, 'exit')
    }
  }
}

// One gamedig query of a DayZ server on 127.0.0.1; only the given port is tried (its default
// query-port offset would otherwise send the first request elsewhere).
export function queryWithGameDig (GameDig, port) {
  return GameDig.query({
    type: 'dayz',
    host: '127.0.0.1',
    port,
    givenPortOnly: true,
    requestRules: true,
    requestRulesRequired: true,
    requestPlayers: false,
    socketTimeout: 1000,
    attemptTimeout: 3000,
    maxRetries: 1
  })
}

export function runProbe (program, port) {
  return new Promise((resolve, reject) => {
    execFile(program, [String(port)], (error, stdout) => {
      if (error && !stdout) return reject(error)
      resolve(JSON.parse(stdout))
    })
  })
}
