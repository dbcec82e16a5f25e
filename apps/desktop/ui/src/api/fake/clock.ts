// The fake back end's time: the wall clock it reports and the timers its simulated work waits on.
// Timers are looked up when used, not when the clock is made, so a test's fake timers drive them.
export interface Clock {
  now(): number;
  nowSecs(): number;
  // The current time as an ISO 8601 text, as the back end writes dates.
  iso(): string;
  sleep(ms: number): Promise<void>;
  after(ms: number, run: () => void): void;
  // Answers the function that stops the repetition.
  every(ms: number, run: () => void): () => void;
}

export function createClock(now: () => number = () => Date.now()): Clock {
  return {
    now,
    nowSecs: () => Math.floor(now() / 1000),
    iso: () => new Date(now()).toISOString(),
    sleep: (ms) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
    after: (ms, run) => {
      setTimeout(run, ms);
    },
    every: (ms, run) => {
      const timer = setInterval(run, ms);
      return () => clearInterval(timer);
    },
  };
}
