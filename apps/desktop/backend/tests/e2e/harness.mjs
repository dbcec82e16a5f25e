// What the window's end-to-end tests and the start-up benchmark share: a private Xvfb, the demo
// world, one WebKitWebDriver per program start (the program inherits the driver's environment),
// polling, screenshots, and an end for every process by its pid.
//
// Paths come from the environment CTest (or the benchmark script) sets:
//   VEXTRAL_E2E_DEMO_WORLD   the demo world program
//   VEXTRAL_E2E_PROGRAM      vextral_desktop built with VEXTRAL_TEST_AUTOMATION
//   VEXTRAL_E2E_HELPER_DIR   varrow with the stand-in Steam library beside it
//   VEXTRAL_E2E_FAKE_GAME    the fake Steam client / Proton / game program
//   VEXTRAL_E2E_ARTEFACTS    where screenshots and logs go
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { Session } from './webdriver.mjs';

export function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set`);
  }
  return value;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it answers something truthy; a probe that throws counts as not yet.
export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) {
        return value;
      }
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await sleep(intervalMs);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Ends one process we started: SIGTERM, then SIGKILL after a grace.
export async function endProcess(pid, graceMs = 3000) {
  if (!pid || !alive(pid)) {
    return;
  }
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const deadline = Date.now() + graceMs;
  while (alive(pid) && Date.now() < deadline) {
    await sleep(20);
  }
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// The pids of processes whose executable lies in `folder`: the program and what it started from
// the world (varrow, the fake game), which the driver does not own.
export function processesUnder(folder) {
  const prefix = folder.endsWith('/') ? folder : `${folder}/`;
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`).startsWith(prefix) && alive(Number(name))) {
        pids.push(Number(name));
      }
    } catch {
      // not ours to read, or gone
    }
  }
  return pids;
}

// The direct children of `pid`, from each process's parent in /proc/<pid>/stat.
export function childrenOf(pid) {
  const children = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) {
        children.push(Number(name));
      }
    } catch {
      // gone
    }
  }
  return children;
}

// `pid` and every process below it.
export function processTree(pid) {
  const tree = [pid];
  for (let next = 0; next < tree.length; next += 1) {
    tree.push(...childrenOf(tree[next]));
  }
  return tree;
}

export class Xvfb {
  static async start() {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let number = '';
    child.stdio[3].on('data', (chunk) => (number += chunk.toString()));
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk.toString()));
    await waitFor('Xvfb to name its display', () => number.includes('\n'), { timeoutMs: 20000, intervalMs: 20 }).catch(
      (error) => {
        child.kill('SIGKILL');
        throw new Error(`${error.message}\n${errors}`);
      },
    );
    const xvfb = new Xvfb();
    xvfb.pid = child.pid;
    xvfb.display = `:${number.trim()}`;
    return xvfb;
  }

  stop() {
    return endProcess(this.pid);
  }
}

export class DemoWorld {
  // options: { servers, seed, liveServers, listService: 'up' | 'down', machine: 'normal' | 'no-steam' |
  // 'no-dayz' | 'broken-helper' | 'no-library', game: 'closed' | 'running', installedMods }
  static async start(options = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'skelvane-world-'));
    const args = [
      '--dir', dir,
      '--program', required('VEXTRAL_E2E_PROGRAM'),
      '--helper-dir', required('VEXTRAL_E2E_HELPER_DIR'),
      '--servers', String(options.servers ?? 400),
      '--seed', String(options.seed ?? 7),
      '--live-servers', options.liveServers === false ? 'no' : 'yes',
      '--list-service', options.listService ?? 'up',
      '--machine', options.machine ?? 'normal',
      '--game', options.game ?? 'closed',
    ];
    if (process.env.VEXTRAL_E2E_FAKE_GAME) {
      args.push('--fake-game', process.env.VEXTRAL_E2E_FAKE_GAME);
    }
    if (options.installedMods !== undefined) {
      args.push('--installed-mods', String(options.installedMods));
    }
    const child = spawn(required('VEXTRAL_E2E_DEMO_WORLD'), args, { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    const iterator = lines[Symbol.asyncIterator]();
    const first = await Promise.race([
      iterator.next(),
      once(child, 'exit').then(([code]) => {
        throw new Error(`the demo world ended with ${code} before describing itself`);
      }),
    ]);
    const world = new DemoWorld();
    Object.assign(world, JSON.parse(first.value));
    world.dir = dir;
    world.child = child;
    world.lines = iterator;
    return world;
  }

  // Sends one command and waits for its "ok".
  async command(line) {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.lines.next();
    if (answer.value !== 'ok') {
      throw new Error(`demo world: ${line}: ${answer.value}`);
    }
  }

  async stop() {
    // Whatever the world's programs left running (the game, a helper) ends first, by pid.
    for (const pid of processesUnder(this.dir)) {
      await endProcess(pid);
    }
    this.child.stdin.end();
    const ended = once(this.child, 'exit');
    await Promise.race([ended, sleep(5000)]);
    await endProcess(this.child.pid);
    // A web process of the last start may still be writing its caches under the world's home.
    fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Starts WebKitWebDriver on a free port with the display and the world's environment (the browser
// it starts inherits both) and waits until it listens. A driver that never listens is ended.
export async function startDriver(world, xvfb, { stdio = 'ignore', env = {} } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio,
    env: {
      ...process.env,
      ...world.env,
      DISPLAY: xvfb.display,
      GDK_BACKEND: 'x11',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      NO_AT_BRIDGE: '1',
      ...env,
    },
  });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor('WebKitWebDriver to listen', async () => (await fetch(`${base}/status`)).ok, {
      timeoutMs: 10000,
      intervalMs: 50,
    });
  } catch (error) {
    await endProcess(driver.pid);
    throw error;
  }
  return { pid: driver.pid, base };
}

let programStarts = 0;

// One start of the program through its own driver. `logPath` receives the driver's output, which
// carries the program's log.
export class Program {
  static async start(world, xvfb, { logPath, args = [], env = {} } = {}) {
    programStarts += 1;
    logPath ??= path.join(artefactsDir(), `program-${process.pid}-${programStarts}.log`);
    const program = new Program();
    program.world = world;
    program.logPath = logPath;
    const log = fs.openSync(logPath, 'a');
    try {
      const driver = await startDriver(world, xvfb, {
        stdio: ['ignore', log, log],
        env: { SKELVANE_LOG: 'info', ...env },
      });
      program.driverPid = driver.pid;
      program.startedAt = Date.now();
      program.session = await Session.start(driver.base, world.program, ['--automation', ...args]);
    } catch (error) {
      await program.stop();
      throw new Error(`${error.message}\n--- driver and program log ---\n${program.log()}`);
    } finally {
      fs.closeSync(log);
    }
    return program;
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  // Ending the session closes the view, which ends the program; then the driver goes, and a
  // program that did not end is ended by its pid.
  async stop() {
    if (this.session) {
      await this.session.end().catch(() => {});
      this.session = null;
    }
    const programFolder = path.dirname(this.world.program);
    await waitFor('the program to end', () => processesUnder(programFolder).length === 0, {
      timeoutMs: 5000,
    }).catch(() => {});
    for (const pid of processesUnder(programFolder)) {
      await endProcess(pid);
    }
    await endProcess(this.driverPid);
  }
}

export function artefactsDir() {
  const dir = process.env.VEXTRAL_E2E_ARTEFACTS ?? path.join(os.tmpdir(), 'skelvane-e2e-artefacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Screenshots of one test, numbered in the order taken.
export class Shots {
  constructor(testName) {
    this.dir = path.join(artefactsDir(), testName);
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
    this.count = 0;
  }

  async take(session, step) {
    this.count += 1;
    const file = path.join(this.dir, `${String(this.count).padStart(2, '0')}-${step}.png`);
    fs.writeFileSync(file, await session.screenshot());
    return file;
  }
}
