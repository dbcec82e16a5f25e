// A client of vextral_headless: one JSON request per line in, one answer or event per line out.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';

export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

// One event line of the driver, as the page would receive it.
export interface SentEvent {
  event: string;
  payload: unknown;
}

export class HeadlessDriver {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, (answer: Answer) => void>();
  private nextId = 1;
  private stderr = '';
  private readonly eventWaiters: { matches: (event: SentEvent) => boolean; resolve: () => void }[] = [];
  // Every event the back end sent so far, in order.
  readonly events: SentEvent[] = [];

  // `args` are the start's own arguments (a join link, say), behind the program path.
  constructor(program: string, env: Record<string, string>, args: readonly string[] = []) {
    this.child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk: Buffer) => {
      this.stderr += chunk.toString();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line) as {
        id?: number;
        ok?: boolean;
        value?: unknown;
        error?: unknown;
        event?: string;
        payload?: unknown;
      };
      if (typeof message.event === 'string') {
        const sent = { event: message.event, payload: message.payload };
        this.events.push(sent);
        for (const waiter of [...this.eventWaiters]) {
          if (!waiter.matches(sent)) continue;
          this.eventWaiters.splice(this.eventWaiters.indexOf(waiter), 1);
          waiter.resolve();
        }
        return;
      }
      if (typeof message.id !== 'number') return;
      const resolve = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      resolve?.(message.ok === true ? { ok: true, value: message.value } : { ok: false, error: message.error });
    });
  }

  call(cmd: string, args: object): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`, (error) => {
        if (error) reject(new Error(`${error.message}\n${this.stderr}`));
      });
    });
  }

  // Settles once an event that `matches` has been sent, counting those from the index `from` of
  // `events` on (the ones sent before the call included).
  waitForEvent(matches: (event: SentEvent) => boolean, from = 0): Promise<void> {
    if (this.events.slice(from).some(matches)) return Promise.resolve();
    return new Promise((resolve) => this.eventWaiters.push({ matches, resolve }));
  }

  async close(): Promise<number | null> {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('close', (code) => resolve(code)));
  }
}
